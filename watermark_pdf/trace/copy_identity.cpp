/*
 * Writes one copy ID into three places of a PDF: the trailer's ID array, the Info dictionary and
 * the XMP metadata. The first guarded step sets the trailer and Info entries and loads any XMP
 * stream; the packet is then edited as a plain string and written back in the last step. Where the
 * closing RDF tag is found decides both how the packet is built and which stream receives it.
 */
#include "trace/copy_identity.h"

#include <string>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "trace/trace_mark.h"

namespace zor::engine {

void put_copy_identity(fz_context* ctx, pdf_document* doc, const copy_mark& mark) {
    const std::string id = traced_document_id(mark);
    // Zero-padded to 16 lower-case hex digits, so a copy_id of 255 reads 00000000000000ff.
    const std::string hex = fmt::format("{:016x}", mark.copy_id);
    const char* id_data = id.data();
    const size_t id_size = id.size();
    const char* hex_c = hex.c_str();
    pdf_obj* metadata = nullptr;
    fz_buffer* xmp = nullptr;
    guarded(ctx, [&] {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        pdf_obj* ids = pdf_dict_put_array(ctx, trailer, PDF_NAME(ID), 2);
        pdf_array_push_string(ctx, ids, id_data, id_size);
        pdf_array_push_string(ctx, ids, id_data, id_size);
        pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
        if (!pdf_is_dict(ctx, info)) {
            info = pdf_add_new_dict(ctx, doc, 1);
            // The trailer takes over the reference here, and keeps info alive for the put below.
            pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);
        }
        pdf_dict_puts_drop(ctx, info, "ZORCopy", pdf_new_text_string(ctx, hex_c));
        metadata = pdf_dict_get(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Root)), PDF_NAME(Metadata));
        if (pdf_is_stream(ctx, metadata)) xmp = pdf_load_stream(ctx, metadata);
    });
    buffer_ptr xmp_owner = own(ctx, xmp);
    std::string packet = xmp ? buffer_bytes(ctx, xmp) : std::string();
    const std::string description = xmp_copy_description(hex);
    // The last closing tag, so the description lands inside the RDF element after what is already
    // there. An empty packet gives npos and takes the other branch.
    const size_t end = packet.rfind("</rdf:RDF>");
    if (end != std::string::npos) {
        packet.insert(end, description);
    } else {
        // No packet, or one that is no RDF: a packet of the copy's own, the other left unread.
        packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                 "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
                 description + "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    }
    const char* data = packet.data();
    const size_t size = packet.size();
    fz_buffer* out = nullptr;
    guarded(ctx, [&] { out = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), size); });
    buffer_ptr out_owner = own(ctx, out);
    guarded(ctx, [&] {
        if (pdf_is_stream(ctx, metadata) && xmp && end != std::string::npos) {
            // Updated in place, so the catalog's reference stays valid. The 0 marks the data as
            // uncompressed, and MuPDF then removes the stream's old Filter entry.
            pdf_update_stream(ctx, doc, metadata, out, 0);
        } else {
            pdf_obj* dict = pdf_new_dict(ctx, doc, 2);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
            pdf_obj* stream = pdf_add_stream(ctx, doc, out, dict, 0);
            pdf_drop_obj(ctx, dict);
            // Replaces whatever Metadata the catalog had and hands it the new stream's reference.
            pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Metadata), stream);
        }
    });
}

}  // namespace zor::engine
