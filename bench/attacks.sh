# The attacks a leaker can make with free tools, for the trace benches (sourced; needs $work, a
# scratch folder, and $here, the checkout):  attack NAME COPY OUT   writes the attacked copy;
# ${attacks[@]} lists the names. forge MODE OUT COPY... writes what a forger holding several
# copies makes of them (tests/attacks/merge_copies.py), the stamp blanked afterwards.
gs_to() {  # settings, in, out
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite ${1:+-dPDFSETTINGS=$1} -sOutputFile="$3" "$2"
}

attack() {  # name, copy, out
  local c=$2 o=$3 n
  case $1 in
    as-issued) cp "$c" "$o" ;;
    qpdf-drop-legal) qpdf "$c" --pages "$c" 1,3-r2 -- "$o" ;;
    pdftk-drop-legal) pdftk "$c" cat 1 3-r2 output "$o" ;;
    # exiftool's update leaves a cross-reference entry qpdf warns about ("unexpected xref entry
    # type", its exit 3) while it still writes the whole file.
    exiftool-linearize)
      cp "$c" "$work/e.pdf"; exiftool -q -q -overwrite_original -all:all= "$work/e.pdf"
      qpdf --warning-exit-0 --linearize "$work/e.pdf" "$o" ;;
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
    # What a "watermark remover" does: the stamp's drawing blanked and the file rebuilt; every text
    # object turned by 45 degrees deleted after Ghostscript inlined the stamp's forms.
    stamp-blanked) blank_stamp "$c" "$o" ;;
    gs-turned-deleted)
      gs_to "" "$c" "$work/g.pdf"; qpdf --qdf --object-streams=disable "$work/g.pdf" "$work/gq.pdf"
      perl -0pe 's{BT(?:(?!ET).)*?0\.70\d* 0\.70\d* -0\.70\d* 0\.70\d*(?:(?!ET).)*?ET}{}gs' "$work/gq.pdf" >"$work/gd.pdf"
      fix-qdf "$work/gd.pdf" >"$o" ;;
    blanked-exiftool-gs)
      blank_stamp "$c" "$work/b.pdf"; exiftool -q -q -overwrite_original -all:all= "$work/b.pdf"; gs_to "" "$work/b.pdf" "$o" ;;
    three-pages-gs) qpdf --empty --pages "$c" 20-22 -- "$work/3.pdf"; gs_to "" "$work/3.pdf" "$o" ;;
    three-pages-blanked) blank_stamp "$c" "$work/b.pdf"; qpdf --empty --pages "$work/b.pdf" 20-22 -- "$o" ;;
    three-pages-blanked-gs) blank_stamp "$c" "$work/b.pdf"; qpdf --empty --pages "$work/b.pdf" 20-22 -- "$work/3.pdf"; gs_to "" "$work/3.pdf" "$o" ;;
    one-page-blanked) blank_stamp "$c" "$work/b.pdf"; qpdf --empty --pages "$work/b.pdf" 21 -- "$o" ;;
    # Printed two pages to a sheet; the mark's copies moved by a forger, the mark left in place.
    two-up) mutool run "$here/tests/attacks/two_up.js" "$c" "$o" ;;
    two-up-blanked) blank_stamp "$c" "$work/b.pdf"; mutool run "$here/tests/attacks/two_up.js" "$work/b.pdf" "$o" ;;
    mark-jitter | mark-snapped)
      qpdf --qdf --object-streams=disable "$c" "$work/q.pdf"
      python3 "$here/tests/attacks/move_tiles.py" "$([ "$1" = mark-jitter ] && echo jitter || echo snap)" "$work/q.pdf" "$work/m.pdf"
      fix-qdf "$work/m.pdf" >"$o" ;;
  esac
}

forge() {  # mode, out, copies...
  local mode=$1 o=$2 k=0 c inputs=()
  shift 2
  for c in "$@"; do
    qpdf --qdf --object-streams=disable "$c" "$work/f$k.pdf"
    inputs+=("$work/f$k.pdf")
    k=$((k + 1))
  done
  python3 "$here/tests/attacks/merge_copies.py" "$mode" "${inputs[@]}" "$work/fm.pdf"
  fix-qdf "$work/fm.pdf" >"$work/ff.pdf"
  blank_stamp "$work/ff.pdf" "$o"
}

blank_stamp() {  # in, out
  qpdf --qdf --object-streams=disable "$1" "$work/q.pdf"
  perl -pe 's{/ZorStamp\S+ Do}{}g' "$work/q.pdf" >"$work/qb.pdf"
  fix-qdf "$work/qb.pdf" >"$2"
}

attacks=(as-issued qpdf-drop-legal pdftk-drop-legal exiftool-linearize qpdf-empty-pages mutool-clean qpdf-qdf
         pdftk-uncompress gs-default gs-ebook gs-screen gs-fit-a4 gs-crop rotate-90 quarter-shuffled rasterised
         stamp-blanked gs-turned-deleted blanked-exiftool-gs three-pages-gs three-pages-blanked three-pages-blanked-gs
         one-page-blanked two-up two-up-blanked mark-jitter mark-snapped)

