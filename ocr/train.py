#!/usr/bin/python3
"""Trains the captcha model and exports it for plghost.

A small convolutional network reads the captcha's columns left to right and
is trained with CTC, so it needs no cutting into characters and reads codes
of any length. Training data comes fresh for every chunk from
captcha-dataset, which draws captchas as plgsim does and prepares them
exactly as plghost does before reading. The "heldout" style (other fonts,
other distortions) is never trained on; it is only measured.

    ocr/train.py --dataset-tool build/native/ocr/captcha-dataset --out ocr/model
"""
import argparse
import json
import os
import platform
import subprocess
import tempfile
import time

import numpy as np
import torch
from torch import nn

SYMBOLS = "0123456789abcdefghijklmnopqrstuvwxyz"  # class i+1; 0 is the blank
HEIGHT, WIDTH = 32, 96
TRAINED_STYLES = ["bitmap", "ttf", "wavy"]
# Drawn in turn at random: the bitmap font is learnt quickly, the TrueType
# styles need most of the captchas.
TRAINING_MIX = ["bitmap", "ttf", "ttf", "wavy", "wavy"]
MEASURED_STYLES = TRAINED_STYLES + ["heldout"]


def conv(cin, cout, kernel=3, padding=1, norm=True):
    layers = [nn.Conv2d(cin, cout, kernel, padding=padding, bias=not norm)]
    if norm:
        layers.append(nn.BatchNorm2d(cout))
    layers.append(nn.ReLU(inplace=True))
    return layers


class CaptchaNet(nn.Module):
    """32x96 grey in, 37 scores for each of 24 columns out (N, 37, 1, 24)."""

    def __init__(self):
        super().__init__()
        self.body = nn.Sequential(
            *conv(1, 16, norm=False), nn.MaxPool2d(2),
            *conv(16, 32, norm=False), nn.MaxPool2d(2),
            *conv(32, 64), nn.MaxPool2d((2, 1)),
            *conv(64, 96),
            *conv(96, 128, kernel=(4, 1), padding=0),
            nn.Conv2d(128, 128, (1, 3), padding=(0, 1)), nn.ReLU(inplace=True),
            nn.Dropout(0.1),
            nn.Conv2d(128, len(SYMBOLS) + 1, 1))

    def forward(self, x):
        return self.body(x)


def start_chunk(tool, styles, count, seed, directory):
    prefix = os.path.join(directory, f"chunk-{seed}")
    process = subprocess.Popen(
        [tool, prefix, "--styles", ",".join(styles), "--count", str(count),
         "--seed", str(seed)])
    return process, prefix


def load_chunk(process, prefix):
    if process.wait() != 0:
        raise SystemExit(f"train.py: captcha-dataset failed for {prefix}")
    images = np.fromfile(prefix + ".u8", dtype=np.uint8)
    images = images.reshape(-1, 1, HEIGHT, WIDTH)
    with open(prefix + ".txt") as f:
        lines = [line.split() for line in f]
    os.unlink(prefix + ".u8")
    os.unlink(prefix + ".txt")
    return images, [l[0] for l in lines], [l[1] for l in lines]


def greedy(scores):
    """Best-path CTC decoding of (N, C, 1, T) scores."""
    best = scores[:, :, 0, :].argmax(1).numpy()
    codes = []
    for row in best:
        code, last = [], 0
        for c in row:
            if c != 0 and c != last:
                code.append(SYMBOLS[c - 1])
            last = c
        codes.append("".join(code))
    return codes


def accuracy(model, images, codes, styles):
    model.eval()
    read = []
    with torch.no_grad():
        for i in range(0, len(images), 500):
            x = torch.from_numpy(images[i:i + 500]).float() / 255
            read += greedy(model(x))
    model.train()
    result = {}
    for style in sorted(set(styles)):
        pairs = [(r, c) for r, c, s in zip(read, codes, styles) if s == style]
        result[style] = round(sum(r == c for r, c in pairs) / len(pairs), 4)
    return result


def save(model, args, history, earlier, started):
    """The model as it is now, as ONNX for plghost, with its record; kept
    after every chunk, so that the record always says how far it got."""
    model.eval()
    os.makedirs(args.out, exist_ok=True)
    torch.save(model.state_dict(), os.path.join(args.out, "captcha.pt"))
    onnx = os.path.join(args.out, "captcha.onnx")
    torch.onnx.export(model, torch.zeros(1, 1, HEIGHT, WIDTH), onnx,
                      input_names=["image"], output_names=["scores"],
                      opset_version=11, do_constant_folding=True)
    record = {
        "model": "captcha.onnx",
        "input": {"height": HEIGHT, "width": WIDTH,
                  "pixels": "grey 0-255 divided by 255"},
        "output": "scores (1, 37, 1, 24): the blank, then each symbol, "
                  "for each column",
        "symbols": SYMBOLS,
        "trained_styles": TRAINING_MIX,
        "held_out_style": "heldout",
        "settings": {k: getattr(args, k) for k in
                     ("seed", "chunks", "stop_after", "chunk_size", "batch",
                      "rate", "threads", "init")},
        "chunks_done": len(history),
        "captchas_trained_on": len(history) * args.chunk_size,
        "parameters": sum(p.numel() for p in model.parameters()),
        "torch": torch.__version__,
        "python": platform.python_version(),
        "machine": f"{os.cpu_count()} cores, {platform.machine()}",
        "seconds": round(time.time() - started),
        "greedy_reading_of_4000_measuring_captchas": history[-1]["read"],
        "history": history,
    }
    if earlier:
        record["captchas_trained_on"] += earlier["captchas_trained_on"]
        record["seconds"] += earlier["seconds"]
        record["started_from"] = {k: earlier[k] for k in
                                  ("settings", "captchas_trained_on",
                                   "seconds", "history")}
    with open(os.path.join(args.out, "captcha.json"), "w") as f:
        json.dump(record, f, indent=1)
        f.write("\n")
    return onnx, record


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dataset-tool", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--chunks", type=int, default=12)
    parser.add_argument("--chunk-size", type=int, default=20000)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--rate", type=float, default=3e-3)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--stop-after", type=int,
                        help="stop after this many chunks, with the learning "
                        "rate still on the schedule of --chunks")
    parser.add_argument("--init", help="start from this stage's weights "
                        "(captcha.pt of an earlier run) instead of random ones")
    args = parser.parse_args()

    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    torch.set_num_threads(args.threads)
    started = time.time()
    work = tempfile.mkdtemp(prefix="plg-train-ocr-")

    # Seeds apart from the training chunks': the measuring set is never
    # trained on.
    process, prefix = start_chunk(args.dataset_tool, MEASURED_STYLES, 4000,
                                  args.seed * 100000 + 99999, work)
    check = load_chunk(process, prefix)

    model = CaptchaNet()
    earlier = None
    if args.init:
        model.load_state_dict(torch.load(args.init))
        with open(os.path.join(os.path.dirname(args.init),
                               "captcha.json")) as f:
            earlier = json.load(f)
    optimiser = torch.optim.AdamW(model.parameters(), lr=args.rate,
                                  weight_decay=1e-4)
    steps = args.chunks * (args.chunk_size // args.batch)
    schedule = torch.optim.lr_scheduler.OneCycleLR(
        optimiser, max_lr=args.rate, total_steps=steps, pct_start=0.15)
    ctc = nn.CTCLoss(zero_infinity=True)
    history = []

    pending = start_chunk(args.dataset_tool, TRAINING_MIX, args.chunk_size,
                          args.seed * 100000, work)
    last = min(args.chunks, args.stop_after or args.chunks)
    for chunk in range(last):
        images, codes, _ = load_chunk(*pending)
        if chunk + 1 < last:
            pending = start_chunk(args.dataset_tool, TRAINING_MIX,
                                  args.chunk_size,
                                  args.seed * 100000 + chunk + 1, work)
        order = np.random.permutation(len(images))
        losses = []
        for i in range(0, len(order) - args.batch + 1, args.batch):
            batch = order[i:i + args.batch]
            x = torch.from_numpy(images[batch]).float() / 255
            targets = [SYMBOLS.index(ch) + 1 for j in batch for ch in codes[j]]
            lengths = [len(codes[j]) for j in batch]
            scores = model(x)[:, :, 0, :].permute(2, 0, 1).log_softmax(2)
            loss = ctc(scores, torch.tensor(targets),
                       torch.full((len(batch),), scores.shape[0],
                                  dtype=torch.long),
                       torch.tensor(lengths))
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            losses.append(loss.item())
        rates = accuracy(model, *check)
        history.append({"chunk": chunk + 1, "loss": round(float(np.mean(losses)), 4),
                        "read": rates,
                        "seconds": round(time.time() - started)})
        print(json.dumps(history[-1]), flush=True)
        save(model, args, history, earlier, started)
        model.train()

    os.rmdir(work)
    print(f"train.py: wrote {args.out}/captcha.onnx in "
          f"{round(time.time() - started)} s")


if __name__ == "__main__":
    main()
