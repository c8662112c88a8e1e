#!/usr/bin/python3
"""Writes a tiny random-weight sentence-embedding model (config.json,
vocab.txt, model.safetensors) into a folder, and reference.json with the
token ids and unit vectors that a straightforward numpy computation gives for
a few texts. The engine's tests compare their results with these.

Usage: make_tiny_model.py OUT_DIR
"""
import json
import os
import struct
import sys
import unicodedata

import numpy as np

HIDDEN, LAYERS, HEADS, FF, MAX_POS = 32, 2, 4, 64, 64
MAX_TOKENS = 64  # the engine caps at 256 or the position table, whichever is smaller

VOCAB = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "the", "cafe", "hello", "world", "un", "##want", "##ed",
         "runn", "##ing", ",", ".", "!", "?", "你", "好", "a", "##b", "##c", "x", "resume", "naive"]

TEXTS = ["hello world", "The café, hello!", "unwanted running", "你好 world?", "xyz abc",
         "Résumé naïve", "a", "the\u2028cafe\u00a0\u0085x", "hello " * 80]


# -- tokenizer: the BERT rules, written independently of the engine ----------
def is_punct(ch):
    cp = ord(ch)
    if 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def is_cjk(cp):
    return any(a <= cp <= b for a, b in [(0x4E00, 0x9FFF), (0x3400, 0x4DBF), (0x20000, 0x2A6DF),
                                         (0x2A700, 0x2B73F), (0x2B740, 0x2B81F), (0x2B820, 0x2CEAF),
                                         (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)])


def basic(text):
    out = []
    for ch in text:
        if ch in "\t\n\r " or unicodedata.category(ch) in ("Zs", "Zl", "Zp"):
            out.append(" ")
        elif ord(ch) == 0xFFFD or unicodedata.category(ch).startswith("C"):
            continue
        elif is_cjk(ord(ch)):
            out.append(" " + ch + " ")
        else:
            out.append(ch)
    text = unicodedata.normalize("NFD", "".join(out))
    text = "".join(c.lower() for c in text if unicodedata.category(c) != "Mn")
    words = []
    for w in text.split():
        cur = ""
        for ch in w:
            if is_punct(ch):
                if cur:
                    words.append(cur)
                words.append(ch)
                cur = ""
            else:
                cur += ch
        if cur:
            words.append(cur)
    return words


def wordpiece(word, vocab):
    if len(word) > 100:
        return [vocab["[UNK]"]]
    ids, start = [], 0
    while start < len(word):
        end = len(word)
        while end > start:
            piece = ("##" if start else "") + word[start:end]
            if piece in vocab:
                ids.append(vocab[piece])
                break
            end -= 1
        if end == start:
            return [vocab["[UNK]"]]
        start = end
    return ids


def encode(text, vocab):
    ids = [i for w in basic(text) for i in wordpiece(w, vocab)][:MAX_TOKENS - 2]
    return [vocab["[CLS]"]] + ids + [vocab["[SEP]"]]


# -- weights ------------------------------------------------------------------
rng = np.random.default_rng(20261217)


def rand(*shape, scale=0.2):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def weights():
    w = {
        "embeddings.word_embeddings.weight": rand(len(VOCAB), HIDDEN, scale=1.0),
        "embeddings.position_embeddings.weight": rand(MAX_POS, HIDDEN),
        "embeddings.token_type_embeddings.weight": rand(2, HIDDEN),
        "embeddings.LayerNorm.weight": 1 + rand(HIDDEN, scale=0.1),
        "embeddings.LayerNorm.bias": rand(HIDDEN, scale=0.1),
    }
    for i in range(LAYERS):
        p = f"encoder.layer.{i}."
        for name, (o, n) in {"attention.self.query": (HIDDEN, HIDDEN), "attention.self.key": (HIDDEN, HIDDEN),
                             "attention.self.value": (HIDDEN, HIDDEN), "attention.output.dense": (HIDDEN, HIDDEN),
                             "intermediate.dense": (FF, HIDDEN), "output.dense": (HIDDEN, FF)}.items():
            w[p + name + ".weight"] = rand(o, n)
            w[p + name + ".bias"] = rand(o, scale=0.05)
        for name in ("attention.output.LayerNorm", "output.LayerNorm"):
            w[p + name + ".weight"] = 1 + rand(HIDDEN, scale=0.1)
            w[p + name + ".bias"] = rand(HIDDEN, scale=0.1)
    # Present in real checkpoints, unused by the sentence vectors.
    w["pooler.dense.weight"] = rand(HIDDEN, HIDDEN)
    w["pooler.dense.bias"] = rand(HIDDEN)
    return w


def write_safetensors(path, tensors):
    header, offset, blobs = {"__metadata__": {"format": "pt"}}, 0, []
    for name, arr in tensors.items():
        data = np.ascontiguousarray(arr, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(arr.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


# -- reference forward pass: one padded batch with an additive mask -----------
def layer_norm(x, g, b, eps=1e-12):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * g + b


def erf(x):
    import math
    return np.vectorize(math.erf)(x)


def forward(w, batch):
    f = {k: v.astype(np.float64) for k, v in w.items()}
    B, S = len(batch), max(len(ids) for ids in batch)
    ids = np.zeros((B, S), dtype=np.int64)
    mask = np.zeros((B, S))
    for i, seq in enumerate(batch):
        ids[i, :len(seq)] = seq
        mask[i, :len(seq)] = 1
    x = f["embeddings.word_embeddings.weight"][ids] + f["embeddings.position_embeddings.weight"][:S][None] \
        + f["embeddings.token_type_embeddings.weight"][0]
    x = layer_norm(x, f["embeddings.LayerNorm.weight"], f["embeddings.LayerNorm.bias"])
    add = (1 - mask)[:, None, None, :] * -1e30
    d = HIDDEN // HEADS

    def lin(v, name):
        return v @ f[name + ".weight"].T + f[name + ".bias"]

    for i in range(LAYERS):
        p = f"encoder.layer.{i}."
        def split(v):
            return v.reshape(B, S, HEADS, d).transpose(0, 2, 1, 3)
        q, k, v = (split(lin(x, p + "attention.self." + n)) for n in ("query", "key", "value"))
        s = q @ k.transpose(0, 1, 3, 2) / np.sqrt(d) + add
        s = np.exp(s - s.max(-1, keepdims=True))
        s /= s.sum(-1, keepdims=True)
        ctx = (s @ v).transpose(0, 2, 1, 3).reshape(B, S, HIDDEN)
        x = layer_norm(lin(ctx, p + "attention.output.dense") + x, f[p + "attention.output.LayerNorm.weight"],
                       f[p + "attention.output.LayerNorm.bias"])
        h = lin(x, p + "intermediate.dense")
        h = 0.5 * h * (1 + erf(h / np.sqrt(2)))
        x = layer_norm(lin(h, p + "output.dense") + x, f[p + "output.LayerNorm.weight"],
                       f[p + "output.LayerNorm.bias"])
    pooled = (x * mask[..., None]).sum(1) / mask.sum(1, keepdims=True)
    return pooled / np.maximum(np.linalg.norm(pooled, axis=1, keepdims=True), 1e-12)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    vocab = {t: i for i, t in enumerate(VOCAB)}
    w = weights()
    write_safetensors(os.path.join(out, "model.safetensors"), w)
    with open(os.path.join(out, "vocab.txt"), "w", encoding="utf-8") as fh:
        fh.write("\n".join(VOCAB) + "\n")
    with open(os.path.join(out, "config.json"), "w") as fh:
        json.dump({"architectures": ["BertModel"], "hidden_act": "gelu", "hidden_size": HIDDEN,
                   "intermediate_size": FF, "layer_norm_eps": 1e-12, "max_position_embeddings": MAX_POS,
                   "model_type": "bert", "num_attention_heads": HEADS, "num_hidden_layers": LAYERS,
                   "type_vocab_size": 2, "vocab_size": len(VOCAB)}, fh, indent=2)
    ids = [encode(t, vocab) for t in TEXTS]
    vectors = forward(w, ids)
    with open(os.path.join(out, "reference.json"), "w") as fh:
        json.dump({"texts": TEXTS, "ids": ids, "vectors": vectors.tolist()}, fh)


if __name__ == "__main__":
    main()
