// The script of find-files.htm, the search page: reads the parts of the search index that a query
// needs (pages/search_index.h describes them) and shows the matching entries as the library pages
// show them. The program writes it into the page after the fold table qx_find_fold. Plain ASCII;
// text from the catalogue only ever reaches the page as text nodes and attribute values.
//
// qx_find_engine(load) is the search itself, for any loader of parts (a function of a part's name
// that gives a promise of its data): the page loads parts with <script> elements, a test reads
// them from disk. Everything that touches the document is in qx_find_page.
var qx_find_waiting = {};

function qx_find_part(name, data) {
  var waiting = qx_find_waiting[name];
  if (waiting) {
    delete qx_find_waiting[name];
    waiting(data);
  }
}

function qx_find_engine(load) {
  "use strict";
  var fold = typeof qx_find_fold === "object" ? qx_find_fold : {};
  // The digits of a list: 0 to 31 end a number, 32 to 63 are followed by more.
  var last_digits = "0123456789abcdefghijklmnopqrstuv";
  var more_digits = "wxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  var digit = [];
  var i;
  for (i = 0; i < 32; i++) {
    digit[last_digits.charCodeAt(i)] = i;
    digit[more_digits.charCodeAt(i)] = 32 + i;
  }
  // Results a step looks for before it stops, and parts it may load on the way.
  var step_parts = 48;

  function decode_list(text) {
    var out = [];
    var value = 0;
    var previous = 0;
    for (var at = 0; at < text.length; at++) {
      var d = digit[text.charCodeAt(at)];
      if (d >= 32) {
        value = value * 32 + (d - 32);
        continue;
      }
      value = value * 32 + d;
      previous = out.length === 0 ? value : previous + value + 1;
      out.push(previous);
      value = 0;
    }
    return out;
  }

  // The folded words of a text, as the program folds catalogue text (pages/search_words.h);
  // characters the code page does not have lose their marks.
  function words(text) {
    var out = [];
    var word = "";
    for (var ch of String(text)) {
      var code = ch.codePointAt(0);
      var folded = "";
      if (code < 128) {
        if (code >= 65 && code <= 90) folded = String.fromCharCode(code + 32);
        else if ((code >= 97 && code <= 122) || (code >= 48 && code <= 57)) folded = ch;
      } else if (Object.prototype.hasOwnProperty.call(fold, code)) {
        folded = fold[code];
      } else {
        var bare = ch.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
        if (/^[A-Za-z0-9]+$/.test(bare)) folded = bare.toLowerCase();
      }
      if (folded !== "") {
        word += folded;
      } else if (word !== "") {
        out.push(word);
        word = "";
      }
    }
    if (word !== "") out.push(word);
    return out;
  }

  var index = null;
  function get_index(fetch) {
    if (index) return Promise.resolve(index);
    return fetch("index").then(function (data) {
      index = data;
      return data;
    });
  }

  // The busy beginning that stands for word, or null.
  function busy_for(word) {
    for (var r = 0; r < index.s.length; r++) {
      var record = index.s[r];
      if (record[1] <= word.length && record[0].slice(0, word.length) === word) return record;
    }
    return null;
  }

  // The word part that holds every word beginning with word (when any does), or -1.
  function word_part_for(word) {
    var firsts = index.w;
    var low = 0;
    var high = firsts.length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (firsts[middle] <= word) low = middle + 1;
      else high = middle;
    }
    var part = low - 1;
    if (part + 1 < firsts.length && firsts[part + 1].slice(0, word.length) === word) part++;
    return part;
  }

  function union(lists) {
    if (lists.length === 1) return lists[0];
    var all = [].concat.apply([], lists);
    all.sort(function (a, b) {
      return a - b;
    });
    var out = [];
    for (var k = 0; k < all.length; k++) {
      if (k === 0 || all[k] !== all[k - 1]) out.push(all[k]);
    }
    return out;
  }

  function intersect(a, b) {
    var out = [];
    var j = 0;
    for (var k = 0; k < a.length; k++) {
      while (j < b.length && b[j] < a[k]) j++;
      if (j < b.length && b[j] === a[k]) out.push(a[k]);
    }
    return out;
  }

  // Every entry whose words begin with word, from its word part.
  function exact_list(word, fetch) {
    var part = word_part_for(word);
    if (part < 0) return Promise.resolve([]);
    return fetch("w" + part).then(function (data) {
      var lists = [];
      for (var k = 0; k < data.length; k += 2) {
        if (data[k].slice(0, word.length) === word) lists.push(decode_list(data[k + 1]));
      }
      return lists.length === 0 ? [] : union(lists);
    });
  }

  function entry_of(block_data, number, block) {
    var e = block_data[1 + number - block * index.b];
    var library = block_data[0][e[0]];
    return {
      number: number,
      library: library[0],
      library_href: library[1],
      name: e[1],
      href:
        e[2] === 0
          ? ""
          : library[2] +
            (e[2] === 1
              ? e[1].replace(/[A-Z]/g, function (c) {
                  return c.toLowerCase();
                })
              : e[2]),
      columns: e[3],
      lines: e.slice(4)
    };
  }

  function entry_words(entry) {
    var all = words(entry.name).concat(words(entry.library));
    for (var k = 0; k < entry.lines.length; k++) all = all.concat(words(entry.lines[k]));
    return all;
  }

  function matches(entry, checks) {
    if (checks.length === 0) return true;
    var own = entry_words(entry);
    return checks.every(function (w) {
      return own.some(function (o) {
        return o.slice(0, w.length) === w;
      });
    });
  }

  // A query: next(n) gives a promise of the next n matching entries (fewer at the end) with what
  // is known of their count.
  function query(text) {
    var typed = words(text).filter(function (w, k, all) {
      return all.indexOf(w) === k;
    });
    var looked = typed.filter(function (w) {
      return w.length >= 2;
    });
    var q = { typed: typed, short: looked.length === 0 };
    if (q.short) return q;

    var candidates = null; // entry numbers still to try, in order
    var stream = null; // the busy beginning whose chunks give the candidates, and where it is
    var checks = []; // words the candidates' own words must match
    var total = null; // the count of matches when it is known
    var found = 0; // matches found so far
    var waiting = []; // matches found but not yet given
    var tried = 0; // candidates tried
    var ready = null;
    var step_loads = 0; // parts asked for in this step

    function fetch(name) {
      step_loads++;
      return load(name);
    }

    function prepare() {
      if (ready) return ready;
      ready = get_index(fetch).then(function () {
        var busy = [];
        var exact = [];
        looked.forEach(function (w) {
          var record = busy_for(w);
          if (record) busy.push({ word: w, record: record });
          else exact.push(w);
        });
        checks = typed.filter(function (w) {
          return w.length < 2;
        });
        if (exact.length > 0) {
          busy.forEach(function (b) {
            checks.push(b.word);
          });
          return Promise.all(
            exact.map(function (w) {
              return exact_list(w, fetch);
            })
          ).then(function (lists) {
            lists.sort(function (a, b) {
              return a.length - b.length;
            });
            var list = lists[0];
            for (var k = 1; k < lists.length; k++) list = intersect(list, lists[k]);
            candidates = list;
            if (checks.length === 0) total = list.length;
          });
        }
        busy.sort(function (a, b) {
          return a.record[2] - b.record[2];
        });
        for (var k = 1; k < busy.length; k++) checks.push(busy[k].word);
        stream = { record: busy[0].record, chunk: 0 };
        candidates = [];
        if (checks.length === 0) total = busy[0].record[2];
      });
      return ready;
    }

    function more_candidates() {
      if (!stream || stream.chunk >= stream.record[3]) return Promise.resolve(false);
      var name = "u" + stream.record[4] + "-" + stream.chunk;
      stream.chunk++;
      return fetch(name).then(function (data) {
        candidates = candidates.slice(tried).concat(decode_list(data.p));
        tried = 0;
        return true;
      });
    }

    function exhausted() {
      return tried >= candidates.length && (!stream || stream.chunk >= stream.record[3]);
    }

    q.next = function (n) {
      step_loads = 0;
      return prepare().then(function step() {
        if (waiting.length > n || exhausted() || step_loads >= step_parts) return finish();
        if (tried >= candidates.length) return more_candidates().then(step);
        // The candidates of the next few blocks, loaded together.
        var batch = [];
        var blocks = [];
        while (tried < candidates.length && blocks.length < 8) {
          var number = candidates[tried];
          var block = Math.floor(number / index.b);
          if (blocks.indexOf(block) < 0) {
            if (blocks.length === 8) break;
            blocks.push(block);
          }
          batch.push(number);
          tried++;
          if (checks.length === 0 && waiting.length + batch.length > n) break;
        }
        return Promise.all(
          blocks.map(function (b) {
            return fetch("e" + b);
          })
        ).then(function (datas) {
          batch.forEach(function (number) {
            var b = Math.floor(number / index.b);
            var entry = entry_of(datas[blocks.indexOf(b)], number, b);
            if (matches(entry, checks)) {
              waiting.push(entry);
              found++;
            }
          });
          return step();
        });
      });

      function finish() {
        var given = waiting.slice(0, n);
        waiting = waiting.slice(n);
        if (total === null && exhausted()) total = found;
        q.given = (q.given || 0) + given.length;
        return {
          entries: given,
          total: total,
          // A bound when the count is not known: more than this many match.
          more_than: total === null && found > q.given ? q.given : null,
          found: found,
          done: waiting.length === 0 && exhausted()
        };
      }
    };
    return q;
  }

  return { words: words, query: query, decode_list: decode_list };
}

// The page: the query field, the results and the "more" step.
function qx_find_page() {
  "use strict";
  var form = document.getElementById("find-form");
  var field = document.getElementById("find-query");
  var status = document.getElementById("find-status");
  var results = document.getElementById("find-results");
  var more = document.getElementById("find-more");
  if (!form || !field || !status || !results || !more) return;
  var step = 100;
  var loaded = {};
  var parts = 0;

  function load(name) {
    if (Object.prototype.hasOwnProperty.call(loaded, name)) return loaded[name];
    loaded[name] = new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      qx_find_waiting[name] = resolve;
      script.onerror = function () {
        delete qx_find_waiting[name];
        delete loaded[name];
        reject(new Error("no part " + name));
      };
      script.onload = function () {
        script.parentNode.removeChild(script);
      };
      script.src = "find-files/" + name + ".js";
      parts++;
      results.setAttribute("data-parts", String(parts));
      document.head.appendChild(script);
    });
    return loaded[name];
  }

  var engine = qx_find_engine(load);
  var current = null;

  function text(t) {
    return document.createTextNode(t);
  }

  // A link from the index: a relative address or one of the FTP server, never a script's.
  function link(href, label, kind) {
    if (href === "" || (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(href) && !/^ftp:\/\//i.test(href))) {
      return text(label);
    }
    var a = document.createElement("a");
    a.className = kind;
    a.setAttribute("href", href);
    a.appendChild(text(label));
    return a;
  }

  function show(entry) {
    var indent = "              ";
    var fragment = document.createDocumentFragment();
    fragment.appendChild(text("\n"));
    fragment.appendChild(link(entry.library_href, entry.library, "library"));
    fragment.appendChild(text("\n"));
    fragment.appendChild(link(entry.href, entry.name, "file"));
    var line = "";
    for (var k = entry.name.length; k < 12; k++) line += " ";
    line += "  ";
    var lines = entry.lines.slice();
    if (entry.columns !== "") {
      line += entry.columns + "\n";
    } else if (lines.length > 0) {
      line += lines.shift() + "\n";
    } else {
      line += "\n";
    }
    for (var j = 0; j < lines.length; j++) line += indent + lines[j] + "\n";
    fragment.appendChild(text(line));
    results.appendChild(fragment);
  }

  function plural(n) {
    return n === 1 ? "1 file" : String(n) + " files";
  }

  function say(words_text) {
    status.textContent = words_text;
  }

  function run_step(q) {
    results.setAttribute("data-state", "searching");
    more.hidden = true;
    return q.next(step).then(
      function (answer) {
        if (current !== q) return;
        answer.entries.forEach(show);
        var shown = q.given;
        var count;
        if (answer.total !== null) {
          count = answer.total === 0 ? "No file found." : plural(answer.total) + " found.";
        } else if (answer.more_than !== null) {
          count = "More than " + plural(answer.more_than) + " found.";
        } else {
          count = plural(answer.found) + " found so far.";
        }
        if (shown > 0 && !answer.done) count += " Showing the first " + shown + ".";
        say(count);
        results.setAttribute("data-shown", String(shown));
        results.setAttribute("data-total", answer.total === null ? "" : String(answer.total));
        more.hidden = answer.done;
        results.setAttribute("data-state", answer.done ? "done" : "more");
      },
      function () {
        if (current !== q) return;
        say("The index of this page could not be read.");
        results.setAttribute("data-state", "error");
      }
    );
  }

  function start(query_text) {
    while (results.firstChild) results.removeChild(results.firstChild);
    parts = 0;
    results.setAttribute("data-parts", "0");
    results.setAttribute("data-shown", "0");
    results.setAttribute("data-total", "");
    results.setAttribute("data-query", query_text);
    more.hidden = true;
    var q = engine.query(query_text);
    current = q;
    if (q.typed.length === 0) {
      say("");
      results.setAttribute("data-state", "idle");
      return;
    }
    if (q.short) {
      say("Type at least two letters of a word: a word of one letter is not searched alone.");
      results.setAttribute("data-state", "done");
      return;
    }
    say("Searching...");
    run_step(q);
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    var value = field.value;
    try {
      var address = new URL(window.location.href);
      address.searchParams.set("q", value);
      window.history.replaceState(null, "", address.href);
    } catch (e) {
      // Some browsers keep the address of a page opened from disk as it is.
    }
    start(value);
  });
  more.addEventListener("click", function () {
    if (current) run_step(current);
  });

  var asked = "";
  try {
    asked = new URLSearchParams(window.location.search).get("q") || "";
  } catch (e) {
    asked = "";
  }
  if (asked !== "") {
    field.value = asked;
    start(asked);
  }
}

if (typeof document !== "undefined") qx_find_page();
