#!/bin/sh
# Every translatable text of the desktop entry and the AppStream metadata, as the build makes them
# (build/packaging/*.in), is in po/brindlewood-console.pot and translated in each language of
# po/LINGUAS. After a text changes: regenerate the template with the xgettext line below (from the
# build's packaging folder), then `msgmerge -U po/<lang>.po po/brindlewood-console.pot` and
# translate what it marks.
#   check-translations.sh <source dir> <desktop.in> <metainfo.xml.in>
set -eu
source_dir=$1
desktop_in=$2
metainfo_in=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# xgettext picks the rules by the file's name (.desktop, .metainfo.xml).
cp "$desktop_in" "$work/app.desktop"
cp "$metainfo_in" "$work/app.metainfo.xml"
(cd "$work" && xgettext --from-code=UTF-8 -o texts.pot app.desktop app.metainfo.xml)
status=0
msgcmp --use-untranslated "$source_dir/po/brindlewood-console.pot" "$work/texts.pot" || status=1
for lang in $(grep -v '^#' "$source_dir/po/LINGUAS"); do
  msgcmp "$source_dir/po/$lang.po" "$work/texts.pot" || status=1
  msgfmt --check -o /dev/null "$source_dir/po/$lang.po" || status=1
done
exit $status
