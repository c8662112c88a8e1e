// The embedding benchmark's ONNX Runtime side: the same shapes and texts as
// bench/embedding_encoder.cpp, through onnxruntime-node, mean pooling and L2
// normalisation in JavaScript.
//
// Usage: node bench.js MODEL_DIR   (MODEL_DIR/model.onnx from make_onnx.py)
'use strict';
const os = require('os');
const ort = require('onnxruntime-node');

function textIds(words, seed) {
  const ids = [101];
  for (let i = 0; i < words; i++) ids.push(200 + ((seed * 131 + i * 17) % 30000));
  ids.push(102);
  return ids;
}

function feeds(batch) {
  const s = Math.max(...batch.map((b) => b.length));
  const ids = new BigInt64Array(batch.length * s);
  const mask = new BigInt64Array(batch.length * s);
  batch.forEach((b, r) => b.forEach((id, c) => { ids[r * s + c] = BigInt(id); mask[r * s + c] = 1n; }));
  return {
    input_ids: new ort.Tensor('int64', ids, [batch.length, s]),
    attention_mask: new ort.Tensor('int64', mask, [batch.length, s]),
  };
}

async function embed(session, batch) {
  const out = (await session.run(feeds(batch))).last_hidden_state;
  const [, s, h] = out.dims;
  return batch.map((b, r) => {
    const v = new Float64Array(h);
    for (let t = 0; t < b.length; t++) for (let i = 0; i < h; i++) v[i] += out.data[(r * s + t) * h + i];
    const n = Math.sqrt(v.reduce((a, x) => a + (x / b.length) ** 2, 0));
    return Array.from(v, (x) => x / b.length / n);
  });
}

async function median(session, batch, runs) {
  await embed(session, batch);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t = process.hrtime.bigint();
    await embed(session, batch);
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

(async () => {
  const path = `${process.argv[2]}/model.onnx`;
  const cores = os.cpus().length;
  const open = (threads) => ort.InferenceSession.create(path, {
    intraOpNumThreads: threads, interOpNumThreads: 1, graphOptimizationLevel: 'all', executionMode: 'sequential',
  });
  const single = await open(1);
  const all = await open(cores);
  const one = [textIds(126, 1)];
  const batch = Array.from({ length: 32 }, (_, i) => textIds(30, i));
  console.log(`ONNX Runtime ${require('onnxruntime-node/package.json').version}`);
  console.log(`1 text x 128 tokens, 1 thread:    median ${(await median(single, one, 20)).toFixed(2)} ms`);
  console.log(`1 text x 128 tokens, ${cores} threads:   median ${(await median(all, one, 20)).toFixed(2)} ms`);
  console.log(`32 texts x 32 tokens, ${cores} threads:  median ${(await median(all, batch, 20)).toFixed(2)} ms`);
  console.log(`32 texts x 32 tokens, 1 thread:   median ${(await median(single, batch, 5)).toFixed(2)} ms`);
  const v = (await embed(single, one))[0];
  console.log(`first components of the 128-token text: ${v.slice(0, 4).map((x) => x.toFixed(7)).join(' ')}`);
})();
