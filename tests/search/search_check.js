// Checks a site's search index against a brute-force search of its entries, with the page's own
// script: the script is taken out of find-files.htm and run here, with a loader that reads the
// index's parts from disk as the page's <script> elements would.
//
//   node search_check.js SITE [--prefixes] [QUERY...]
//
// Every query (and with --prefixes every beginning of two to four characters of every word of
// the entries, and every whole word) is run to its end, step by step as the page's "more" does,
// and the entries it gives are compared with those a plain search of every entry finds: every
// typed word of two or more characters (one-character words too, when a longer one is typed) must
// begin a word of the entry's name, description lines or library name. The words are found here
// by a folding of their own (marks taken off by Unicode decomposition, the few letters that have
// none spelt out), not the page's table. Also checked: the counts the page would show, the parts
// each step loads (at most the step's bound), and that no part is above 256 KiB.
//
// A query given as TEXT#N must also find exactly N entries.
//
// Prints one line per query given ("QUERY: N entries, M parts") and a summary; exit code 0 when
// everything agrees, 1 otherwise, 2 for wrong usage.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const args = process.argv.slice(2);
if (args.length < 1) {
  console.error("usage: node search_check.js SITE [--prefixes] [QUERY...]");
  process.exit(2);
}
const site = args[0];
const prefixes = args.includes("--prefixes");
const queries = args.slice(1).filter((a) => a !== "--prefixes");
const folder = path.join(site, "find-files");
const most_part_bytes = 256 * 1024;
const step_bound = 48 + 8; // the step's bound, and the blocks of its last batch
let failures = 0;
function fail(message) {
  failures++;
  if (failures <= 30) console.log("FAILED: " + message);
}

// The page's script, run in a context of its own.
const page = fs.readFileSync(path.join(site, "find-files.htm"), "latin1");
const start = page.indexOf("<SCRIPT>");
const end = page.indexOf("</SCRIPT>");
if (start < 0 || end < start) {
  console.log("FAILED: find-files.htm holds no script");
  process.exit(1);
}
const context = vm.createContext({ console });
vm.runInContext(page.slice(start + "<SCRIPT>".length, end), context);

const texts = new Map();
for (const name of fs.readdirSync(folder)) {
  const bytes = fs.readFileSync(path.join(folder, name));
  if (bytes.length > most_part_bytes) fail(name + " holds " + bytes.length + " bytes");
  for (const b of bytes) {
    if (b > 0x7e || (b < 0x20 && b !== 0x0d && b !== 0x0a)) {
      fail(name + " is not plain ASCII");
      break;
    }
  }
  texts.set(name.replace(/\.js$/, ""), bytes.toString("latin1"));
}
const data = new Map();
function read_part(name) {
  if (!data.has(name)) {
    if (!texts.has(name)) throw new Error("no part " + name);
    let got;
    context.qx_find_waiting[name] = (d) => (got = d);
    vm.runInContext(texts.get(name), context);
    if (got === undefined) throw new Error("part " + name + " does not call qx_find_part");
    data.set(name, got);
  }
  return data.get(name);
}
let loads = 0;
const engine = context.qx_find_engine((name) => {
  loads++;
  try {
    return Promise.resolve(read_part(name));
  } catch (e) {
    return Promise.reject(e);
  }
});

// Every live entry, read from the blocks: those of a library page written again later are left
// out (index.js lists them in d).
const index = read_part("index");
const replaced = index.d || [];
const entries = [];
for (let number = 0; number < index.n; number++) {
  if (replaced.some(([first, after]) => number >= first && number < after)) continue;
  const block = Math.floor(number / index.b);
  const b = read_part("e" + block);
  const e = b[1 + number - block * index.b];
  if (!e) {
    fail("entry " + number + " is missing from block " + block);
    continue;
  }
  entries.push({ number, name: e[1], library: b[0][e[0]][0], lines: e.slice(4) });
}

const spelt = { "\u00e6": "ae", "\u00c6": "ae", "\u00df": "ss", "\u0192": "f", "\u00aa": "a", "\u00ba": "o" };
function plain_words(text) {
  let folded = "";
  for (const ch of text) {
    if (spelt[ch]) {
      folded += spelt[ch];
      continue;
    }
    const bare = ch.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
    folded += /^[A-Za-z0-9]$/.test(bare) ? bare.toLowerCase() : " ";
  }
  return folded.split(" ").filter((w) => w !== "");
}
for (const e of entries) {
  e.words = plain_words(e.name).concat(plain_words(e.library));
  for (const line of e.lines) e.words = e.words.concat(plain_words(line));
}

function brute_force(query) {
  const typed = [...new Set(plain_words(query))];
  if (!typed.some((w) => w.length >= 2)) return null;
  return entries
    .filter((e) => typed.every((w) => e.words.some((o) => o.startsWith(w))))
    .map((e) => e.number);
}

async function run_query(query) {
  const q = engine.query(query);
  const expected = brute_force(query);
  if (q.short || expected === null) {
    if (!(q.short && expected === null)) fail(query + ": the page and the plain search disagree on a short query");
    return { got: [], parts: 0 };
  }
  const got = [];
  let parts = 0;
  for (let step = 0; step < 100000; step++) {
    const before = loads;
    const answer = await q.next(100);
    const step_loads = loads - before;
    parts += step_loads;
    if (step_loads > step_bound) fail(query + ": a step loaded " + step_loads + " parts");
    if (answer.entries.length > 100) fail(query + ": a step gave " + answer.entries.length + " entries");
    for (const e of answer.entries) got.push(e.number);
    if (answer.total !== null && answer.total !== expected.length) {
      fail(query + ": the page would show a count of " + answer.total + ", the plain search finds " + expected.length);
    }
    if (answer.more_than !== null && !(expected.length > answer.more_than)) {
      fail(query + ": the page would show more than " + answer.more_than + " of " + expected.length);
    }
    if (answer.done) break;
  }
  const a = got.join(",");
  const b = expected.join(",");
  if (a !== b) {
    fail(query + ": the page finds " + got.length + " entries, the plain search " + expected.length +
      " (first differences: " + got.filter((n) => !expected.includes(n)).slice(0, 5) + " / " +
      expected.filter((n) => !got.includes(n)).slice(0, 5) + ")");
  }
  return { got, parts };
}

(async () => {
  for (const given of queries) {
    const counted = /^(.*)#([0-9]+)$/s.exec(given);
    const query = counted ? counted[1] : given;
    loads = 0;
    const { got, parts } = await run_query(query);
    console.log(JSON.stringify(query) + ": " + got.length + " entries, " + parts + " parts");
    if (counted && got.length !== Number(counted[2])) {
      fail(JSON.stringify(query) + " finds " + got.length + " entries, expected " + counted[2]);
    }
  }
  let checked = 0;
  if (prefixes) {
    const all = new Set();
    for (const e of entries) {
      for (const w of e.words) {
        for (let n = 2; n <= Math.min(4, w.length); n++) all.add(w.slice(0, n));
        all.add(w);
      }
    }
    for (const query of [...all].sort()) {
      await run_query(query);
      checked++;
    }
  }
  console.log((failures === 0 ? "passed: " : "failed: ") + queries.length + " queries and " + checked +
    " beginnings checked over " + entries.length + " entries, " + texts.size + " parts, " +
    failures + " failure(s)");
  process.exit(failures === 0 ? 0 : 1);
})().catch((e) => {
  console.log("FAILED: " + e.stack);
  process.exit(1);
});
