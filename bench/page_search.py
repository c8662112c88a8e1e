"""A wiki search in the page of the real program over 10,000 stored chunks
of 384 components (500 documents of 20 chunks; the vectors are 32-bit
values widened, as both embedding roads give them), side by side with the
similarity search command alone, called from the same page with the same
candidates.

Printed, medians of the runs (milliseconds):
  - the first search of a freshly loaded page (every chunk's text and stored
    vector read from the database), and later searches (only the chunk list
    read again);
  - the longest stretch in which the page's thread could run nothing else
    during a later search (a zero-delay timer chain);
  - its parts: listing the chunks, reading every text and stored vector;
  - `search_similar_embeddings` alone from the page, with the argument as
    the page sends it during a search.
The question is embedded by the fake service (the cloud model), which
answers at once.

    python3 bench/page_search.py [runs] [name=]<halvore> ...
"""

import glob
import json
import os
import random
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402

DOCUMENTS = 500
CHUNKS_PER_DOCUMENT = 20
DIMENSIONS = 384
QUERY = "Tell me about the Kafka migration project and the consumer lag"
WORDS = ("kafka migration project consumer lag redis cache latency service team design review incident "
         "scale queue stream").split()


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def unit_vector(rng):
    v = [rng.gauss(0.0, 1.0) for _ in range(DIMENSIONS)]
    norm = sum(x * x for x in v) ** 0.5
    # Python writes a double with the shortest digits that read back to it,
    # as the page's JSON.stringify does.
    return [f32(x / norm) for x in v]


def seed(db_path):
    rng = random.Random(7)
    con = sqlite3.connect(db_path, timeout=30)
    with con:
        for d in range(DOCUMENTS):
            title = "%s notes %d" % (WORDS[d % len(WORDS)], d)
            cur = con.execute("INSERT INTO wiki_documents (title, source_name, content, content_hash) "
                              "VALUES (?, ?, 'x', 'h0')", (title, "topics/%s.md" % title.replace(" ", "-")))
            for c in range(CHUNKS_PER_DOCUMENT):
                text = " ".join(rng.choice(WORDS) for _ in range(300))[:2000]
                con.execute("INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (?, ?, ?, ?)",
                            (cur.lastrowid, c, text, json.dumps(unit_vector(rng), separators=(",", ":"))))
    con.close()


# Runs in the page: `runs` searches on the page as it is (the first one reads
# every chunk), then the parts and the command alone.
SCRIPT = r"""
const done = arguments[arguments.length - 1];
const runs = arguments[0];
const A = window.__HALVORE_AUTOMATION__;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The longest gap between turns of a zero-delay timer chain while `work` runs.
async function blocked(work) {
  let last = performance.now(), longest = 0, running = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  await work();
  running = false;
  longest = Math.max(longest, performance.now() - last);
  return longest;
}
async function timed(work) {
  const t0 = performance.now();
  await work();
  return performance.now() - t0;
}
(async () => {
  try {
    const out = {};
    // Timed also when it fails (a search that takes too long gives up).
    out.first = await timed(async () => {
      try {
        out.found = (await A.knowledge.searchWikiForQuery(arguments[1])).map((s) => s.chunkId);
      } catch (e) {
        out.firstError = String(e && e.message ? e.message : e);
      }
    });
    const later = [], longest = [];
    for (let i = 0; i < runs; i++) {
      let ms = 0;
      longest.push(await blocked(async () => { ms = await timed(() => A.knowledge.searchWikiForQuery(arguments[1])); }));
      later.push(ms);
    }
    out.later = median(later);
    out.blocked = median(longest);
    const refs = [], contents = [], keywords = [];
    let ids = [], listed = [];
    for (let i = 0; i < runs; i++) {
      refs.push(await timed(async () => { listed = await A.wiki.getWikiChunkRefs(); }));
    }
    ids = listed.map((r) => r.id);
    let rows = [];
    for (let i = 0; i < Math.max(1, Math.floor(runs / 2)); i++) {
      contents.push(await timed(async () => { rows = await A.wiki.getWikiChunkContents(ids); }));
    }
    out.refs = median(refs);
    out.contents = median(contents);
    const textOf = new Map(rows.map((r) => [Number(r.id), r.text]));
    const keywordRows = listed.map((r) => ({...r, text: textOf.get(r.id)}));
    const vectorOrder = Array.from({length: 20}, (_, i) => i * 97);
    for (let i = 0; i < runs; i++) {
      keywords.push(await timed(async () => {
        const found = A.knowledge.rankKeywordRows(arguments[1], keywordRows, [], 20);
        A.knowledge.fuseHybridRankings(keywordRows, vectorOrder, found, {topK: 8, maxPerDocument: 2});
      }));
    }
    out.keywords = median(keywords);
    const query = JSON.parse(rows[0].embedding);
    const command = [];
    const texts = rows.map((r) => r.embedding);
    const h = window.__HALVORE__;
    // As the page's search sends it: the stored texts joined into the
    // message, or (a build without that road) the parsed vectors as values.
    const call = h.invokeJson
      ? () => h.invokeJson('search_similar_embeddings', '{"request":{"query_embedding":' + JSON.stringify(query) +
          ',"candidates":[' + texts.join(',') + '],"top_k":20}}')
      : (() => {
          const candidates = texts.map((t) => JSON.parse(t));
          return () => h.invoke('search_similar_embeddings', {request: {query_embedding: query, candidates, top_k: 20}});
        })();
    for (let i = 0; i < runs; i++) command.push(await timed(call));
    out.command = median(command);
    done(out);
  } catch (e) {
    done({error: String(e && e.message ? e.message : e)});
  }
})();
"""


def measure(path, runs):
    harness.BINARY = path
    fake = harness.FakeService()
    try:
        app = harness.AppSession(extra_env={"APP_ENDPOINT": fake.base, "API_ACCESS_KEY": "bench-token"},
                                 )
        try:
            app.wait_for(lambda: app.script("return !!window.__HALVORE_AUTOMATION__"), timeout=30)
            # Opens (and creates) the database, on the cloud model.
            app.async_script("const done = arguments[arguments.length - 1];"
                             "window.__HALVORE_AUTOMATION__.profiles.updateInterviewSettings("
                             "{ragEnabled: true, embeddingModel: 'text-embedding-3-small'}).then(() => done(true));")
            [db_path] = glob.glob(os.path.join(app.home, "**", "halvore.db"), recursive=True)
            seed(db_path)
            question = unit_vector(random.Random(11))
            fake.control("POST", "/__control/script", {"path": "/v1/embeddings", "response": {
                "json": {"data": [{"embedding": question, "index": 0}]}}})
            # A freshly loaded page.
            app.request("POST", app.s("/refresh"), {})
            app.wait_for(lambda: app.script("return document.readyState") == "complete"
                         and app.script("return !!window.__HALVORE_AUTOMATION__"), timeout=30)
            app.request("POST", app.s("/timeouts"), {"script": 600000})
            result = app.async_script(SCRIPT, runs, QUERY)
        finally:
            app.close()
    finally:
        fake.stop()
    if "error" in result:
        raise RuntimeError(result["error"])
    return result


def main():
    args = sys.argv[1:]
    runs = int(args.pop(0)) if args and args[0].isdigit() else 5
    programs = []
    for a in args:
        name, _, path = a.rpartition("=")
        programs.append((name or "halvore", path))
    for name, path in programs:
        r = measure(path, runs)
        print("%s: wiki search in the page, 10,000 chunks x 384 (median of %d):" % (name, runs))
        print("  first search of the page       %8.1f ms%s" % (r["first"], " (failed: %s)" % r["firstError"]
                                                                  if "firstError" in r else ""))
        print("  later searches                 %8.1f ms (page thread blocked at most %.1f ms)"
              % (r["later"], r["blocked"]))
        print("  listing the chunks             %8.1f ms" % r["refs"])
        print("  reading every text and vector  %8.1f ms" % r["contents"])
        print("  ranking by keywords and fusing %8.1f ms" % r["keywords"])
        print("  search_similar_embeddings alone, from the page  %8.1f ms" % r["command"])
        print("  (best chunks: %s)" % r.get("found", [])[:4])
    load = os.getloadavg()[0]
    print("(load average %.1f on %d threads)" % (load, os.cpu_count()))


if __name__ == "__main__":
    main()
