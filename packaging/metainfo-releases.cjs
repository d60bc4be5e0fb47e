'use strict';
// The AppStream metadata's <releases>, made from the Debian change log so that no version or date
// is written twice: every entry becomes a release with its date and, as its description, the
// entry's first item. The change log's newest entry must be the version being built.
//
//   node metainfo-releases.cjs <changelog> <version> <metainfo in> <metainfo out>
const fs = require('node:fs');
const path = require('node:path');

const [changelogFile, version, input, output] = process.argv.slice(2);

const HEADER = /^\S+ \(([^)]+)\) [^;]+; .*$/;
const TRAILER = /^ -- .+ <[^>]+> {2}\w{3}, (\d{1,2}) (\w{3}) (\d{4}) \d\d:\d\d:\d\d [+-]\d{4}$/;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function entries(text) {
  const found = [];
  let entry = null;
  for (const line of text.split('\n')) {
    const header = HEADER.exec(line);
    if (header) {
      entry = { version: header[1], items: [] };
      continue;
    }
    if (!entry) continue;
    if (line.startsWith('  * ')) entry.items.push(line.slice(4).trim());
    else if (line.startsWith('    ') && entry.items.length) entry.items[entry.items.length - 1] += ` ${line.trim()}`;
    const trailer = TRAILER.exec(line);
    if (trailer) {
      const month = String(MONTHS.indexOf(trailer[2]) + 1).padStart(2, '0');
      entry.date = `${trailer[3]}-${month}-${trailer[1].padStart(2, '0')}`;
      found.push(entry);
      entry = null;
    }
  }
  return found;
}

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const releases = entries(fs.readFileSync(changelogFile, 'utf8'));
if (releases.length === 0) throw new Error(`${changelogFile}: no entry`);
if (releases[0].version !== version) {
  throw new Error(`${changelogFile}: the newest entry is ${releases[0].version}, not ${version}, the version being built: add an entry for it`);
}
for (const r of releases) if (!r.items.length) throw new Error(`${changelogFile}: the entry of ${r.version} says nothing`);

const xml = releases
  .map((r) => `    <release version="${r.version}" date="${r.date}">
      <description>
        <p>${escape(r.items[0])}</p>
      </description>
    </release>`)
  .join('\n');
const template = fs.readFileSync(input, 'utf8');
if (!template.includes('<releases/>')) throw new Error(`${input}: no <releases/> to fill`);
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, template.replace('<releases/>', `<releases>\n${xml}\n  </releases>`));
