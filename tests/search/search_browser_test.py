#!/usr/bin/env python3
"""The search page in headless Chromium, opened from disk and through python3 -m http.server.

    search_browser_test.py SOURCE_DIR BUILD_DIR [SCREENSHOT.png]

Builds the demo (examples/demo/run, which sets SEARCH=YES) and a site of the generated catalogue
of search_catalogue, and on each, from file:// and from a local web server, runs the queries of a
table through find-files.htm?q=: by name, by extension, by a description word, by two words, with
no match, with a one-character word, with markup and quotes in the query and in the catalogue.
One query is typed into the field and sent with Enter, and one takes a "more" step. For each it
checks what the page shows (the count, the entries, nothing of the catalogue as markup: no element
but links in the results, no script run), that every library link leads to an existing page and
every file link is the one that library page gives the file, and that the parts the page says it
fetched (its data-parts attribute) are those the server's request log shows, within the bounds.

Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe), so that no port
is opened for it. With SCREENSHOT given, a picture of the demo's page with a query goes there.
Exit codes: 0 passed, 1 failed, 77 skipped (no Chromium).
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

source_dir, build_dir = sys.argv[1], sys.argv[2]
screenshot = sys.argv[3] if len(sys.argv) > 3 else None
failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message, flush=True)


browser = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
if not browser:
    print("SKIPPED: no Chromium found (install Debian's chromium package, or set CHROMIUM)")
    sys.exit(77)


class chromium:
    """Headless Chromium and one page of it, spoken to over the DevTools pipe."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                 "--user-data-dir=" + profile, "--window-size=900,700"]
        if os.getuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses to run as root

        def descriptors():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen([browser] + flags + ["about:blank"], pass_fds=(3, 4),
                                        preexec_fn=descriptors, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.call(domain + ".enable", session=True)
        self.call("Network.setCacheDisabled", {"cacheDisabled": True}, session=True)

    def call(self, method, params=None, session=False, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                    return answer.get("result", {})
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.buffer += chunk
        raise RuntimeError(method + ": no answer")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script error: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", {"url": url}, session=True)
        return self.wait_for_answer()

    def wait_for_answer(self, previous_shown=None):
        """Waits until the results are complete (or stopped), and reads them."""
        for _ in range(600):
            state = self.evaluate(
                "(function(){var r=document.getElementById('find-results');"
                "return r ? r.getAttribute('data-state') + '/' + r.getAttribute('data-shown') : ''})()")
            if state and state.split("/")[0] in ("done", "more", "error"):
                if previous_shown is None or state.split("/")[1] != previous_shown:
                    break
            time.sleep(0.05)
        return self.evaluate(READ_PAGE)

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# What the page shows: status, attributes, the links of the results and their text, and whether
# anything of the catalogue became markup (any element in the results but links) or ran.
READ_PAGE = """(function () {
  var r = document.getElementById('find-results');
  var links = [];
  r.querySelectorAll('a').forEach(function (a) { links.push([a.className, a.getAttribute('href'), a.href, a.textContent]); });
  var others = [];
  r.querySelectorAll('*').forEach(function (e) { if (e.tagName !== 'A') others.push(e.tagName); });
  return {status: document.getElementById('find-status').textContent,
          state: r.getAttribute('data-state'), parts: Number(r.getAttribute('data-parts')),
          shown: Number(r.getAttribute('data-shown')), total: r.getAttribute('data-total'),
          query: r.getAttribute('data-query'), text: r.textContent, links: links,
          others: others, title: document.title, more: !document.getElementById('find-more').hidden,
          address: window.location.href, field: document.getElementById('find-query').value};
})()"""


class server:
    """python3 -m http.server over a site, on a free port of the loopback address."""

    def __init__(self, folder):
        self.process = subprocess.Popen(
            [sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
             folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.port = int(re.search(r"port (\d+)", line).group(1))
        self.log = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read_log, daemon=True).start()

    def read_log(self):
        for line in self.process.stderr:
            with self.lock:
                self.log.append(line)

    def requests_since(self, mark):
        time.sleep(0.2)  # the log lines of the last requests
        with self.lock:
            return [l for l in self.log[mark:] if '"GET ' in l]

    def mark(self):
        with self.lock:
            return len(self.log)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def build_sites(work):
    demo = os.path.join(work, "demo")
    env = dict(os.environ, QX_BUILD_DIR=build_dir)
    subprocess.run([os.path.join(source_dir, "examples/demo/run"), demo], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    generated = os.path.join(work, "generated")
    os.makedirs(os.path.join(generated, "site"))
    subprocess.run([os.path.join(build_dir, "tests/search_catalogue"), generated, "3000"],
                   check=True)
    with open(os.path.join(generated, "qx_www.cfg"), "w", newline="") as cfg:
        cfg.write("".join(line + "\r\n" for line in [
            "WEBSUB=site", "LIBLIST=index.htm", "LIBSUB=libs", "ACCESS=DIRECT", "INCFILEDATE=YES",
            "INCFILESIZE=YES", "WWWKEY=GUEST", "SEARCH=YES"]))
    subprocess.run([os.path.join(build_dir, "qx_www")], cwd=generated, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {"demo": os.path.join(demo, "site"), "generated": os.path.join(generated, "site")}


# Queries per site: the text, the count of files it must find (None: at least one), and what a
# result must show. The count shown for one-character words is none: the page says why.
QUERIES = {
    "demo": [
        ("starblst", 1, "STARBLST.ZIP"),           # by name
        ("arj", None, "ARJ"),                      # by extension
        ("blaster", None, "Blaster"),              # by a description word
        ("star blaster", None, "Star Blaster v1.2"),  # by two words
        ("zzqqxx", 0, None),                       # no match
        ("x", 0, None),                            # one character alone
        ("<iostream>", 1, "templates & <iostream>"),  # markup in the query and the catalogue
        ("tab", None, "<TAB>"),
        ("utils", None, "utils"),                  # a library's name
    ],
    "generated": [
        ("f00012", 1, "F00012.ZIP"),
        ("exe", 1000, ".EXE"),
        ("doomsday", None, "doomsday"),
        ("doom edit", None, "doom"),
        ("nothing here", 0, None),
        ("x", 0, None),
        ("<script>", 1, '<script>document.title="pwned"</script>'),
        ('"double"', 1, '"double" and \'single\' quotes & ampersand &amp; &lt;'),
        ("onerror", 1, "<img src=x onerror="),
        ('Q"T.ZIP', None, 'Q"T.ZIP'),              # one-character words beside a longer one
        ("a&b.txt", 1, "A&B.TXT"),
        ("straße", 1, "Straße"),
        ("com", None, None),                       # a prefix common to most files
    ],
}


def site_path_of(url, site, base):
    """The file a link of the page leads to, from its absolute address."""
    parsed = urllib.parse.urlparse(url)
    path = urllib.parse.unquote_to_bytes(parsed.path)
    if parsed.scheme == "file":
        return path
    return os.fsencode(site) + path


def library_links(page_file):
    """The file links of a library page: the target of each name's link, by the name shown."""
    with open(page_file, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return {html.unescape(name): html.unescape(target)
            for target, name in re.findall(r'<A HREF="([^"]*)">([^<]*)</A>', text)}


def check_answer(label, site, base_url, answer, want_count, want_text, bounds):
    if answer["others"]:
        fail(label + ": catalogue text became markup: " + ",".join(answer["others"]))
    if "pwned" in answer["title"]:
        fail(label + ": a script from the catalogue ran")
    if answer["state"] == "error":
        fail(label + ": the page could not read its index")
    shown = answer["shown"]
    if want_count is not None and shown != min(want_count, 100):
        fail(label + ": shows %d files, expected %d (%s)" % (shown, want_count, answer["status"]))
    if want_count is None and shown == 0:
        fail(label + ": finds nothing (" + answer["status"] + ")")
    if want_count == 0 and answer["query"] and len(answer["query"].strip()) == 1:
        if "one letter" not in answer["status"]:
            fail(label + ": a one-character query does not say why nothing is searched")
    elif want_count is not None and want_count <= 100 and answer["total"] != str(want_count):
        fail(label + ": the count is '%s', expected %d" % (answer["total"], want_count))
    if want_text and want_text not in answer["text"]:
        fail(label + ": the results do not show " + repr(want_text))
    if shown > 0 and not re.search(r"\d+ files? found|More than", answer["status"]):
        fail(label + ": no count of matches: " + repr(answer["status"]))
    if answer["parts"] > bounds:
        fail(label + ": fetched %d parts" % answer["parts"])
    # Every library link leads to a page; every file link is the one its library page gives it.
    library_href = library_url = None
    for kind, href, url, name in answer["links"]:
        if kind == "library":
            library_href, library_url = href, url
            if not os.path.isfile(site_path_of(url, site, base_url)):
                fail(label + ": the library link " + href + " leads nowhere")
            continue
        file_url, file_name = url, name
        page = site_path_of(library_url, site, base_url)
        if kind != "file" or not os.path.isfile(page):
            fail(label + ": a link of kind %r, or a file link without a library" % kind)
            continue
        given = library_links(page).get(file_name)
        if given is None:
            fail(label + ": " + file_name + " is not on its library page " + library_href)
            continue
        expected = urllib.parse.urljoin(library_url, given)
        if urllib.parse.unquote_to_bytes(expected) != urllib.parse.unquote_to_bytes(file_url):
            fail(label + ": " + file_name + " links " + file_url + ", its library page " + expected)


def main():
    work = tempfile.mkdtemp(prefix="qx_search_browser.")
    keep = False
    page = None
    servers = []
    try:
        sites = build_sites(work)
        page = chromium(os.path.join(work, "profile"))
        queries_run = 0
        for name, site in sites.items():
            web = server(site)
            servers.append(web)
            for how, base in (("disk", "file://" + site + "/"),
                              ("web", "http://127.0.0.1:%d/" % web.port)):
                for text, count, shows in QUERIES[name]:
                    label = "%s from %s, %r" % (name, how, text)
                    mark = web.mark()
                    answer = page.open(base + "find-files.htm?q=" + urllib.parse.quote(text))
                    queries_run += 1
                    if answer["field"] != text:
                        fail(label + ": the field does not hold the query of ?q=")
                    check_answer(label, site, base, answer, count, shows, 1 + 2 + 48 + 8)
                    if how == "web":
                        fetched = [l for l in web.requests_since(mark) if "/find-files/" in l]
                        if len(fetched) != answer["parts"]:
                            fail(label + ": the page says %d parts, the server served %d" %
                                 (answer["parts"], len(fetched)))
            # Typed into the field and sent with Enter; then one "more" step.
            base = "http://127.0.0.1:%d/" % web.port
            page.open(base + "find-files.htm")
            page.evaluate("document.getElementById('find-query').focus()")
            typed = "com" if name == "generated" else "zip"
            page.call("Input.insertText", {"text": typed}, session=True)
            for kind in ("keyDown", "keyUp"):
                page.call("Input.dispatchKeyEvent", {"type": kind, "key": "Enter", "code": "Enter",
                                                     "windowsVirtualKeyCode": 13, "text": "\r"},
                          session=True)
            answer = page.wait_for_answer()
            label = "%s, typed %r" % (name, typed)
            check_answer(label, site, base, answer, None, None, 1 + 2 + 48 + 8)
            if "q=" + typed not in answer["address"]:
                fail(label + ": the address does not hold the query: " + answer["address"])
            if answer["shown"] == 100 and answer["more"]:
                mark = web.mark()
                before = answer["parts"]
                page.evaluate("document.getElementById('find-more').click()")
                answer = page.wait_for_answer(previous_shown="100")
                if answer["shown"] <= 100:
                    fail(label + ": the more step shows no more files")
                fetched = [l for l in web.requests_since(mark) if "/find-files/" in l]
                if len(fetched) != answer["parts"] - before:
                    fail(label + ": the more step says %d parts, the server served %d" %
                         (answer["parts"] - before, len(fetched)))
                check_answer(label + " more", site, base, answer, None, None, 2 * (1 + 2 + 48 + 8))
            elif name == "generated":
                fail(label + ": no more step offered for a query of many files")
        if screenshot:
            page.call("Emulation.setDeviceMetricsOverride",
                      {"width": 760, "height": 560, "deviceScaleFactor": 1, "mobile": False},
                      session=True)
            page.open("file://" + sites["demo"] + "/find-files.htm?q=" + urllib.parse.quote("ansi"))
            shot = page.call("Page.captureScreenshot", {"format": "png"}, session=True)
            import base64
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        if failures:
            keep = True
            print("%d check(s) failed; the sites are in %s (kept)" % (len(failures), work))
            return 1
        print("passed: %d queries on %d sites, from disk and from a web server" %
              (queries_run, len(sites)))
        return 0
    finally:
        if page:
            page.close()
        for web in servers:
            web.stop()
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
