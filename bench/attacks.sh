# The attacks a leaker can make with free tools, for the trace benches (sourced; needs $work, a
# scratch folder):  attack NAME COPY OUT   writes the attacked copy; ${attacks[@]} lists the names.
gs_to() {  # settings, in, out
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite ${1:+-dPDFSETTINGS=$1} -sOutputFile="$3" "$2"
}

attack() {  # name, copy, out
  local c=$2 o=$3 n
  case $1 in
    as-issued) cp "$c" "$o" ;;
    qpdf-drop-legal) qpdf "$c" --pages "$c" 1,3-r2 -- "$o" ;;
    pdftk-drop-legal) pdftk "$c" cat 1 3-r2 output "$o" ;;
    exiftool-linearize) cp "$c" "$work/e.pdf"; exiftool -q -q -overwrite_original -all:all= "$work/e.pdf"; qpdf --linearize "$work/e.pdf" "$o" ;;
    qpdf-empty-pages) qpdf --empty --pages "$c" 1-z -- "$o" ;;
    mutool-clean) mutool clean -gggg "$c" "$o" ;;
    qpdf-qdf) qpdf --qdf "$c" "$o" ;;
    pdftk-uncompress) pdftk "$c" output "$o" uncompress ;;
    gs-default) gs_to "" "$c" "$o" ;;
    gs-ebook) gs_to /ebook "$c" "$o" ;;
    gs-screen) gs_to /screen "$c" "$o" ;;
    gs-fit-a4) gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -sOutputFile="$o" "$c" ;;
    rotate-90) qpdf "$c" --rotate=+90 "$o" ;;
    gs-crop) gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$o" -c "[/CropBox [30 50 560 760] /PAGES pdfmark" -f "$c" ;;
    quarter-shuffled)
      n=$(qpdf --show-npages "$c")
      qpdf "$c" --pages "$c" "$(seq 1 "$n" | shuf --random-source=<(yes) | head -n $((n / 4)) | paste -sd,)" -- "$o" ;;
    rasterised) mkdir -p "$work/r"; rm -f "$work"/r/*; pdftoppm -r 150 -png "$c" "$work/r/p"; img2pdf -o "$o" "$work"/r/*.png ;;
  esac
}

attacks=(as-issued qpdf-drop-legal pdftk-drop-legal exiftool-linearize qpdf-empty-pages mutool-clean qpdf-qdf
         pdftk-uncompress gs-default gs-ebook gs-screen gs-fit-a4 gs-crop rotate-90 quarter-shuffled rasterised)

