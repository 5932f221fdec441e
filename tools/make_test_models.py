#!/usr/bin/python3
"""Makes the TorchScript encoders Orvanta's tests and benchmarks load.

    /usr/bin/python3 tools/make_test_models.py            # tiny fixtures, committed
    /usr/bin/python3 tools/make_test_models.py --bench D  # full-size towers into D
    /usr/bin/python3 tools/make_test_models.py --wide D   # tiny towers, 512 values out

The tiny towers follow the real file contract (see README, "Model files") with a few
thousand weights, so the tests run the whole load, preprocess, predict and normalise path
on libtorch. The bench towers have the shapes of a ViT-B/32 image encoder and a CLIP
text encoder with random weights; they are never committed.

Run it with Debian's interpreter, which sees python3-torch.
"""

import argparse
import json
import os
import sys

import torch
from torch import nn

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "models")
EMBED = 16


class TinyVision(nn.Module):
    """Pools the picture to an 8 x 8 grid per channel and projects it; returns a dict."""

    def __init__(self, width=EMBED):
        super().__init__()
        self.proj = nn.Linear(3 * 8 * 8, width)

    def forward(self, pixel_values):
        pooled = nn.functional.adaptive_avg_pool2d(pixel_values, 8).flatten(1)
        return {"image_features": self.proj(pooled)}


class TinyVisionTensor(TinyVision):
    """The same tower returning its output as one bare tensor."""

    def forward(self, pixel_values):
        pooled = nn.functional.adaptive_avg_pool2d(pixel_values, 8).flatten(1)
        return self.proj(pooled)


class TinyText(nn.Module):
    """Masked mean of id embeddings, projected; returns one bare tensor."""

    def __init__(self, width=EMBED):
        super().__init__()
        self.embed = nn.Embedding(1024, EMBED)
        self.proj = nn.Linear(EMBED, width)

    def forward(self, input_ids, attention_mask):
        tokens = self.embed(torch.remainder(input_ids, 1024).long())
        mask = attention_mask.unsqueeze(-1).to(tokens.dtype)
        pooled = (tokens * mask).sum(1) / mask.sum(1).clamp(min=1.0)
        return self.proj(pooled)


class TinyTextInt32(TinyText):
    """Accepts 32-bit ids only, as a file exported with 32-bit inputs does; returns a dict."""

    def forward(self, input_ids, attention_mask):
        if input_ids.dtype != torch.int32 or attention_mask.dtype != torch.int32:
            raise RuntimeError("expected int32 input_ids and attention_mask")
        tokens = self.embed(torch.remainder(input_ids, 1024).long())
        mask = attention_mask.unsqueeze(-1).to(tokens.dtype)
        pooled = (tokens * mask).sum(1) / mask.sum(1).clamp(min=1.0)
        return {"text_features": self.proj(pooled)}


class TinyTextUnmasked(TinyText):
    """Averages every position, padding included, so its output depends on the padding."""

    def forward(self, input_ids, attention_mask):
        tokens = self.embed(torch.remainder(input_ids, 1024).long())
        return self.proj(tokens.mean(1) + attention_mask.sum() * 0.0)


class TinyTextFixedLength(TinyText):
    """A masked mean over learned positions that exist for 77 tokens only, as a file traced
    for one length is: it takes no shorter input."""

    def __init__(self):
        super().__init__()
        self.positions = nn.Parameter(torch.randn(1, 77, EMBED) * 0.1)

    def forward(self, input_ids, attention_mask):
        tokens = self.embed(torch.remainder(input_ids, 1024).long()) + self.positions
        mask = attention_mask.unsqueeze(-1).to(tokens.dtype)
        pooled = (tokens * mask).sum(1) / mask.sum(1).clamp(min=1.0)
        return self.proj(pooled)


class Constant(nn.Module):
    """Returns a fixed vector whatever the input: exercises the cleaning and the norm."""

    def __init__(self, values, key):
        super().__init__()
        self.register_buffer("values", torch.tensor([values], dtype=torch.float32))
        self.key = key

    def forward(self, pixel_values):
        return {self.key: self.values + pixel_values.sum() * 0.0}


class ConstantText(nn.Module):
    """A text encoder returning a fixed vector."""

    def __init__(self, values):
        super().__init__()
        self.register_buffer("values", torch.tensor([values], dtype=torch.float32))

    def forward(self, input_ids, attention_mask):
        return self.values + (input_ids.sum() + attention_mask.sum()).float() * 0.0


class SlowVision(nn.Module):
    """Spins for as many steps as the first pixel says, so a test can catch it mid-call."""

    def forward(self, pixel_values):
        steps = int(pixel_values[0, 0, 0, 0])
        acc = torch.zeros(1)
        for _ in range(steps):
            acc = acc + 1.0
        return {"image_features": torch.ones(1, 4) + acc * 0.0}


def save(module, name, directory):
    path = os.path.join(directory, name)
    module.eval()
    torch.jit.script(module).save(path)
    print(f"{path}: {os.path.getsize(path)} bytes")


def make_fixtures(directory):
    os.makedirs(directory, exist_ok=True)
    torch.manual_seed(20261214)
    vision = TinyVision()
    save(vision, "tiny_vision_dict.pt", directory)
    as_tensor = TinyVisionTensor()
    as_tensor.load_state_dict(vision.state_dict())
    save(as_tensor, "tiny_vision_tensor.pt", directory)
    text = TinyText()
    save(text, "tiny_text_tensor.pt", directory)
    text32 = TinyTextInt32()
    text32.load_state_dict(text.state_dict())
    save(text32, "tiny_text_int32_dict.pt", directory)
    unmasked = TinyTextUnmasked()
    unmasked.load_state_dict(text.state_dict())
    save(unmasked, "tiny_text_unmasked.pt", directory)
    save(TinyTextFixedLength(), "tiny_text_fixed_length.pt", directory)
    nan = float("nan")
    inf = float("inf")
    save(Constant([nan, inf, 3.0, 4.0], "image_features"), "const_vision_nonfinite.pt", directory)
    save(Constant([0.0, 0.0, 0.0], "image_features"), "const_vision_zero.pt", directory)
    save(Constant([], "image_features"), "const_vision_empty.pt", directory)
    save(ConstantText([nan, 0.0, 3.0, -4.0]), "const_text_nonfinite.pt", directory)
    save(ConstantText([0.0, 0.0]), "const_text_zero.pt", directory)
    save(Constant([1.0, 2.0], "other_name"), "const_vision_wrong_output.pt", directory)
    save(SlowVision(), "slow_vision.pt", directory)
    with open(os.path.join(directory, "not_a_model.pt"), "w") as broken:
        broken.write("this is not a TorchScript archive\n")


# --- Full-size towers for the benchmark (random weights) ---


class Block(nn.Module):
    def __init__(self, width, heads, causal):
        super().__init__()
        self.ln_1 = nn.LayerNorm(width)
        self.attn = nn.MultiheadAttention(width, heads, batch_first=True)
        self.ln_2 = nn.LayerNorm(width)
        self.mlp = nn.Sequential(nn.Linear(width, width * 4), nn.GELU(), nn.Linear(width * 4, width))
        self.causal = causal

    def forward(self, x, mask):
        h = self.ln_1(x)
        x = x + self.attn(h, h, h, need_weights=False, attn_mask=mask)[0]
        return x + self.mlp(self.ln_2(x))


class BenchVision(nn.Module):
    """ViT-B/32: 224 px, 32 px patches, width 768, 12 layers, 12 heads, 512 outputs."""

    def __init__(self):
        super().__init__()
        self.patch = nn.Conv2d(3, 768, 32, 32, bias=False)
        self.cls = nn.Parameter(torch.randn(1, 1, 768) * 0.02)
        self.pos = nn.Parameter(torch.randn(1, 50, 768) * 0.01)
        self.ln_pre = nn.LayerNorm(768)
        self.blocks = nn.ModuleList([Block(768, 12, False) for _ in range(12)])
        self.ln_post = nn.LayerNorm(768)
        self.proj = nn.Linear(768, 512, bias=False)

    def forward(self, pixel_values):
        x = self.patch(pixel_values).flatten(2).transpose(1, 2)
        x = torch.cat([self.cls.expand(x.shape[0], -1, -1), x], dim=1) + self.pos
        x = self.ln_pre(x)
        for block in self.blocks:
            x = block(x, None)
        return {"image_features": self.proj(self.ln_post(x[:, 0]))}


class BenchText(nn.Module):
    """CLIP text tower: 49408 ids, 77 positions, width 512, 12 layers, 8 heads."""

    def __init__(self):
        super().__init__()
        self.embed = nn.Embedding(49408, 512)
        self.pos = nn.Parameter(torch.randn(1, 77, 512) * 0.01)
        self.blocks = nn.ModuleList([Block(512, 8, True) for _ in range(12)])
        self.ln_final = nn.LayerNorm(512)
        self.proj = nn.Linear(512, 512, bias=False)
        self.register_buffer("causal", torch.full((77, 77), float("-inf")).triu(1))

    def forward(self, input_ids, attention_mask):
        # Positions and the causal mask follow the input's length, as in CLIP's own text
        # tower, so the traced file also runs on an input without its padding.
        length = input_ids.shape[1]
        x = self.embed(input_ids.long()) + self.pos[:, :length]
        for block in self.blocks:
            x = block(x, self.causal[:length, :length])
        x = self.ln_final(x)
        end = input_ids.long().argmax(dim=-1)
        return self.proj(x[torch.arange(x.shape[0]), end])


def make_bench(directory, onnx=False):
    models = os.path.join(directory, "models")
    os.makedirs(models, exist_ok=True)
    torch.manual_seed(1)
    with torch.no_grad():
        vision = BenchVision().eval()
        pixels = torch.zeros(1, 3, 224, 224)
        traced = torch.jit.trace(vision, (pixels,), strict=False)
        for name in ("ClipVisionEncoder",):
            traced.save(os.path.join(models, name + ".pt"))
        text = BenchText().eval()
        ids = torch.zeros(1, 77, dtype=torch.long)
        traced = torch.jit.trace(text, (ids, torch.ones(1, 77, dtype=torch.long)))
        for name in ("ClipTextEncoder",):
            traced.save(os.path.join(models, name + ".pt"))

    if onnx:
        # The same weights for ONNX Runtime, which bench/onnx_compare.js times. Exported
        # with gradients on, so attention is traced as plain operators rather than the
        # fused kernel ONNX has no operator for.
        torch.onnx.export(vision, (pixels,), os.path.join(models, "ClipVisionEncoder.onnx"),
                          input_names=["pixel_values"], output_names=["image_features"],
                          opset_version=14)
        torch.onnx.export(text, (ids, torch.ones(1, 77, dtype=torch.long)),
                          os.path.join(models, "ClipTextEncoder.onnx"),
                          input_names=["input_ids", "attention_mask"],
                          output_names=["text_features"], opset_version=14)
    vocab = {"a</w>": 320, "photo</w>": 1125, "of</w>": 539, "cat</w>": 2368, "dog</w>": 1929}
    for name in ("vocab.json",):
        with open(os.path.join(directory, name), "w") as out:
            json.dump(vocab, out)


def make_wide(directory):
    """Tiny towers whose embeddings are as wide as the real ones, for timing the search
    over stored rows of the real width without the cost of a real encoder."""
    models = os.path.join(directory, "models")
    os.makedirs(models, exist_ok=True)
    torch.manual_seed(512)
    save(TinyVision(512), "ClipVisionEncoder.pt", models)
    save(TinyText(512), "ClipTextEncoder.pt", models)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", metavar="DIR", help="write full-size towers into DIR/models")
    parser.add_argument("--onnx", action="store_true", help="with --bench: ONNX copies as well")
    parser.add_argument("--wide", metavar="DIR", help="write 512-wide tiny towers into DIR/models")
    parser.add_argument("--fixtures", metavar="DIR", default=FIXTURES, help="where the tiny towers go")
    args = parser.parse_args()
    if args.bench:
        make_bench(args.bench, args.onnx)
    elif args.wide:
        make_wide(args.wide)
    else:
        make_fixtures(os.path.abspath(args.fixtures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
