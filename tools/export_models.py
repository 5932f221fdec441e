#!/usr/bin/env python3
"""Exports the CLIP encoders and vocabularies Orvanta loads.

Turns two published checkpoints into the files Orvanta reads from its resource folder:

    models/ClipVisionEncoder.pt          OpenAI CLIP ViT-B/32, image tower
    models/ClipTextEncoder.pt            OpenAI CLIP ViT-B/32, text tower
    models/ChineseClipVisionEncoder.pt   Chinese-CLIP ViT-B/16, image tower
    models/ChineseClipTextEncoder.pt     Chinese-CLIP ViT-B/16, RoBERTa text tower
    vocab.json                           the CLIP vocabulary, token -> id
    chinese_vocab.json                   the Chinese-CLIP vocabulary, token -> id

Each encoder is a TorchScript module traced on the CPU with eager attention:
  image: forward(pixel_values float32 [1, 3, 224, 224]) -> {"image_features": [1, D]}
  text:  forward(input_ids [1, 77], attention_mask [1, 77]) -> {"text_features": [1, D]}

Needs internet access (the checkpoints are downloaded from the Hugging Face hub on first
use) and, so that Orvanta's libtorch 1.13 loads the result, PyTorch 1.13:

    python3 -m venv ~/orvanta-export
    ~/orvanta-export/bin/pip install torch==1.13.1 transformers==4.30.2
    ~/orvanta-export/bin/python tools/export_models.py --output resources

Then rebuild (resources/ is copied into the build tree) or copy the files into an installed
Orvanta's share/orvanta folder.
"""

import argparse
import json
import os
import sys

CLIP_CHECKPOINT = "openai/clip-vit-base-patch32"
CHINESE_CLIP_CHECKPOINT = "OFA-Sys/chinese-clip-vit-base-patch16"
CONTEXT = 77


def load_model(model_class, checkpoint):
    """The checkpoint with eager attention, so no fused attention operator is traced."""
    try:
        model = model_class.from_pretrained(checkpoint, attn_implementation="eager", torchscript=True)
    except (TypeError, ValueError):
        model = model_class.from_pretrained(checkpoint, torchscript=True)
    return model.eval()


def make_wrappers(torch, model):
    class VisionEncoder(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.model = model

        def forward(self, pixel_values):
            return {"image_features": self.model.get_image_features(pixel_values=pixel_values)}

    class TextEncoder(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.model = model

        def forward(self, input_ids, attention_mask):
            return {"text_features": self.model.get_text_features(input_ids=input_ids, attention_mask=attention_mask)}

    return VisionEncoder().eval(), TextEncoder().eval()


def example_ids(torch, start, end, text_ids):
    ids = [start] + list(text_ids)[: CONTEXT - 2] + [end]
    mask = [1] * len(ids) + [0] * (CONTEXT - len(ids))
    ids = ids + [0] * (CONTEXT - len(ids))
    return torch.tensor([ids], dtype=torch.long), torch.tensor([mask], dtype=torch.long)


def trace_and_check(torch, module, inputs, key, path):
    """Traces, saves, reloads and compares with the eager module."""
    with torch.no_grad():
        traced = torch.jit.trace(module, inputs, strict=False)
        traced.save(path)
        reloaded = torch.jit.load(path)
        expected = module(*inputs)[key]
        actual = reloaded(*inputs)[key]
    difference = (expected - actual).abs().max().item()
    if difference > 1e-4:
        raise SystemExit(f"{path}: the traced encoder differs from the checkpoint by {difference}")
    print(f"wrote {path} ({os.path.getsize(path) // (1024 * 1024)} MB, output {tuple(actual.shape)}, max diff {difference:.2e})")


def write_vocabulary(tokenizer, path):
    vocabulary = {token: int(index) for token, index in tokenizer.get_vocab().items()}
    with open(path, "w", encoding="utf-8") as out:
        json.dump(vocabulary, out, ensure_ascii=False)
    print(f"wrote {path} ({len(vocabulary)} tokens)")


def export_family(torch, model_class, tokenizer_class, checkpoint, prefix, vocab_name, start, end, output):
    print(f"exporting {checkpoint} ...")
    model = load_model(model_class, checkpoint)
    tokenizer = tokenizer_class.from_pretrained(checkpoint)
    vision, text = make_wrappers(torch, model)
    models = os.path.join(output, "models")
    os.makedirs(models, exist_ok=True)

    pixels = torch.randn(1, 3, 224, 224)
    trace_and_check(torch, vision, (pixels,), "image_features", os.path.join(models, prefix + "VisionEncoder.pt"))

    sample = tokenizer("a photo of a cat" if prefix == "Clip" else "一张猫的照片", add_special_tokens=False)["input_ids"]
    ids, mask = example_ids(torch, start, end, sample)
    trace_and_check(torch, text, (ids, mask), "text_features", os.path.join(models, prefix + "TextEncoder.pt"))

    write_vocabulary(tokenizer, os.path.join(output, vocab_name))


def main():
    parser = argparse.ArgumentParser(description="Export Orvanta's CLIP encoders and vocabularies.")
    parser.add_argument("--output", default="resources", help="the resource folder to write into (default: resources)")
    parser.add_argument("--only", choices=["clip", "chinese-clip"], help="export one family only")
    args = parser.parse_args()

    try:
        import torch
        from transformers import BertTokenizer, ChineseCLIPModel, CLIPModel, CLIPTokenizer
    except ImportError as error:
        raise SystemExit(f"{error}; install torch==1.13.1 and transformers==4.30.2 (see the top of this file)")
    if not torch.__version__.startswith("1.13"):
        print(f"warning: PyTorch {torch.__version__}; Orvanta's libtorch 1.13 may not load files made by it", file=sys.stderr)

    torch.manual_seed(0)
    output = os.path.abspath(args.output)
    if args.only in (None, "clip"):
        export_family(torch, CLIPModel, CLIPTokenizer, CLIP_CHECKPOINT, "Clip", "vocab.json", 49406, 49407, output)
    if args.only in (None, "chinese-clip"):
        export_family(torch, ChineseCLIPModel, BertTokenizer, CHINESE_CLIP_CHECKPOINT, "ChineseClip",
                      "chinese_vocab.json", 101, 102, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
