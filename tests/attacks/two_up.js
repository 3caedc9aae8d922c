// Two pages to a sheet, as printing "2 pages per sheet" to a PDF makes it: each page of IN drawn
// as a form, scaled by 0.7, side by side on a landscape sheet.   mutool run two_up.js IN OUT
var src = new PDFDocument(scriptArgs[0]);
var out = new PDFDocument();
var n = src.countPages();
function form(i) {
    var page = src.findPage(i);
    var box = page.get("MediaBox");
    if (!box.isArray()) box = page.get("Parent").get("MediaBox");
    var contents = page.get("Contents");
    // the content's bytes as they are (strings in it may hold any byte)
    var body = new Buffer();
    var parts = contents.isArray() ? contents : [contents];
    for (var k = 0; k < parts.length; ++k) {
        body.writeBuffer(contents.isArray() ? contents.get(k).readStream() : contents.readStream());
        body.writeByte(10);
    }
    var resources = page.get("Resources");
    if (!resources.isDictionary()) resources = page.get("Parent").get("Resources");
    var dict = out.newDictionary();
    dict.put("Type", out.newName("XObject"));
    dict.put("Subtype", out.newName("Form"));
    dict.put("BBox", out.graftObject(box));
    dict.put("Resources", out.graftObject(resources));
    return { xobject: out.addStream(body, dict), w: box.get(2).valueOf() - box.get(0).valueOf(), h: box.get(3).valueOf() - box.get(1).valueOf(),
             x0: box.get(0).valueOf(), y0: box.get(1).valueOf() };
}
for (var i = 0; i < n; i += 2) {
    var pages = [form(i)];
    if (i + 1 < n) pages.push(form(i + 1));
    var w = pages[0].w, h = pages[0].h, s = 0.7;
    var resources = out.newDictionary(), xobjects = out.newDictionary(), content = "";
    for (var k = 0; k < pages.length; ++k) {
        xobjects.put("P" + k, pages[k].xobject);
        content += "q " + s + " 0 0 " + s + " " + (k * w * s - pages[k].x0 * s + 20) + " " + (20 - pages[k].y0 * s) + " cm /P" + k + " Do Q\n";
    }
    resources.put("XObject", xobjects);
    out.insertPage(-1, out.addPage([0, 0, 2 * w * s + 40, h * s + 40], 0, resources, content));
}
out.save(scriptArgs[1], "compress,garbage");
