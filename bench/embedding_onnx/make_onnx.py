#!/usr/bin/python3
"""Builds an ONNX graph of the BERT encoder from a model folder (config.json,
model.safetensors) for the ONNX Runtime side of the embedding benchmark.
Inputs input_ids and attention_mask (int64 [batch, tokens]); output
last_hidden_state [batch, tokens, hidden]. Needs Debian's python3-onnx.

Usage: make_onnx.py MODEL_DIR OUT.onnx
"""
import json
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

model_dir, out = sys.argv[1], sys.argv[2]
cfg = json.load(open(f"{model_dir}/config.json"))
H, L, NH, EPS = cfg["hidden_size"], cfg["num_hidden_layers"], cfg["num_attention_heads"], cfg.get("layer_norm_eps", 1e-12)
D = H // NH

raw = open(f"{model_dir}/model.safetensors", "rb").read()
(n,) = struct.unpack("<Q", raw[:8])
header = json.loads(raw[8:8 + n])
W = {}
for name, info in header.items():
    if name == "__metadata__":
        continue
    a, b = info["data_offsets"]
    W[name] = np.frombuffer(raw[8 + n + a:8 + n + b], dtype="<f4").reshape(info["shape"])

inits, nodes = [], []


def const(name, arr):
    inits.append(numpy_helper.from_array(np.asarray(arr), name))
    return name


def node(op, ins, outs=None, **kw):
    node.i += 1
    outs = outs or [f"{op.lower()}_{node.i}"]
    nodes.append(helper.make_node(op, ins, outs, **kw))
    return outs[0]
node.i = 0


def linear(x, prefix):
    w = const(prefix + ".wt", W[prefix + ".weight"].T.copy())
    return node("Add", [node("MatMul", [x, w]), const(prefix + ".b", W[prefix + ".bias"])])


def layer_norm(x, prefix):
    return node("LayerNormalization", [x, const(prefix + ".g", W[prefix + ".weight"]),
                                       const(prefix + ".beta", W[prefix + ".bias"])], axis=-1, epsilon=EPS)


seq = node("Gather", [node("Shape", ["input_ids"]), const("one_idx", np.array(1, dtype=np.int64))])
positions = node("Slice", [const("pos_table", W["embeddings.position_embeddings.weight"]),
                           const("zero1", np.array([0], dtype=np.int64)),
                           node("Unsqueeze", [seq, const("axes0", np.array([0], dtype=np.int64))])])
x = node("Add", [node("Gather", [const("word_table", W["embeddings.word_embeddings.weight"]), "input_ids"]), positions])
x = node("Add", [x, const("type0", W["embeddings.token_type_embeddings.weight"][0])])
x = layer_norm(x, "embeddings.LayerNorm")

maskf = node("Cast", ["attention_mask"], to=TensorProto.FLOAT)
bias = node("Mul", [node("Sub", [const("onef", np.array(1, dtype=np.float32)), maskf]),
                    const("neg", np.array(-3.4e38, dtype=np.float32))])
bias = node("Unsqueeze", [bias, const("axes12", np.array([1, 2], dtype=np.int64))])
heads_shape = const("heads_shape", np.array([0, 0, NH, D], dtype=np.int64))
merge_shape = const("merge_shape", np.array([0, 0, H], dtype=np.int64))
scale = const("scale", np.array(1 / np.sqrt(D), dtype=np.float32))
for i in range(L):
    p = f"encoder.layer.{i}."
    q = node("Transpose", [node("Reshape", [linear(x, p + "attention.self.query"), heads_shape])], perm=[0, 2, 1, 3])
    k = node("Transpose", [node("Reshape", [linear(x, p + "attention.self.key"), heads_shape])], perm=[0, 2, 3, 1])
    v = node("Transpose", [node("Reshape", [linear(x, p + "attention.self.value"), heads_shape])], perm=[0, 2, 1, 3])
    s = node("Add", [node("Mul", [node("MatMul", [q, k]), scale]), bias])
    ctx = node("MatMul", [node("Softmax", [s], axis=-1), v])
    ctx = node("Reshape", [node("Transpose", [ctx], perm=[0, 2, 1, 3]), merge_shape])
    x = layer_norm(node("Add", [linear(ctx, p + "attention.output.dense"), x]), p + "attention.output.LayerNorm")
    h = linear(x, p + "intermediate.dense")
    h = node("Mul", [node("Mul", [h, const(f"half{i}", np.array(0.5, dtype=np.float32))]),
                     node("Add", [const(f"one{i}", np.array(1, dtype=np.float32)),
                                  node("Erf", [node("Mul", [h, const(f"rsqrt2_{i}", np.array(1 / np.sqrt(2), dtype=np.float32))])])])])
    x = layer_norm(node("Add", [linear(h, p + "output.dense"), x]), p + "output.LayerNorm")
nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))

graph = helper.make_graph(
    nodes, "bert_encoder",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "tokens"]),
     helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "tokens"])],
    [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "tokens", H])],
    inits)
m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
m.ir_version = 8
onnx.checker.check_model(m, full_check=False)
onnx.save(m, out)
