#!/usr/bin/python3
"""Trains the captcha model and exports it for plghost.

A small convolutional network reads the captcha's columns left to right and
is trained with CTC, so it needs no cutting into characters and reads codes
of any length. With --nets several are trained side by side on the same
captchas and kept in one model; plghost weighs their readings together.
Training data comes fresh for every chunk from captcha-dataset, which
draws captchas as plgsim does and prepares them
exactly as plghost does before reading. plgsim's "heldout" style and the
"foreign" measuring set (other font families, other distortion families)
are never trained on; they are only measured.

    ocr/train.py --dataset-tool build/native/ocr/captcha-dataset \
        --out build/ocr-training

--out gets the model, its record and the weights after every chunk, so
plghost's own model is better not the target of a run that may be stopped:
`make train-ocr` trains there and copies the model into ocr/model at the end.
"""
import argparse
import copy
import json
import math
import os
import platform
import shutil
import subprocess
import tempfile
import time

import numpy as np
import torch
from torch import nn
import torch.nn.functional as F

SYMBOLS = "0123456789abcdefghijklmnopqrstuvwxyz"  # class i+1; 0 is the blank
HEIGHT, WIDTH = 40, 120
# Drawn in turn at random: plgsim's own styles, so that they stay read, and
# the varied drawer's many fonts and distortions for everything else. The
# bitmap font is learnt quickly.
MIXES = {
    "plgsim": ["bitmap", "ttf", "ttf", "wavy", "wavy"],
    "half": ["bitmap", "ttf", "wavy", "varied", "varied", "varied"],
    "most": ["bitmap", "ttf", "wavy", "varied", "varied", "varied", "varied",
             "varied", "varied", "varied"],
}
# heldout (plgsim's) and foreign (the measuring families) are never
# trained on, only measured.
MEASURED_STYLES = ["bitmap", "ttf", "wavy", "varied", "heldout", "foreign"]
# The captcha-dataset processes still drawing, to stop with the training.
DRAWINGS = []


def conv(cin, cout, kernel=3, padding=1, norm=True):
    layers = [nn.Conv2d(cin, cout, kernel, padding=padding, bias=not norm)]
    if norm:
        layers.append(nn.BatchNorm2d(cout))
    layers.append(nn.ReLU(inplace=True))
    return layers


# Channels of each stage: (first, second, third, fourth and fifth
# convolutions, the column layers).
NETS = {
    "small": None,
    "medium": (24, 48, 96, 160, 192),
    "large": (32, 64, 128, 192, 256),
}


class CaptchaNet(nn.Module):
    """40x120 grey in, 37 scores for each of 30 columns out (N, 37, 1, 30)."""

    def __init__(self, net="small"):
        super().__init__()
        if NETS[net]:
            a, b, c, d, e = NETS[net]
            self.body = nn.Sequential(
                *conv(1, a, norm=False), nn.MaxPool2d(2),
                *conv(a, b), nn.MaxPool2d(2),
                *conv(b, c), *conv(c, c), nn.MaxPool2d((2, 1)),
                *conv(c, d),
                *conv(d, e, kernel=(HEIGHT // 8, 1), padding=0),
                *conv(e, e, kernel=(1, 3), padding=(0, 1)),
                nn.Conv2d(e, e, (1, 3), padding=(0, 1)), nn.ReLU(inplace=True),
                nn.Dropout(0.1),
                nn.Conv2d(e, len(SYMBOLS) + 1, 1))
            return
        self.body = nn.Sequential(
            *conv(1, 16, norm=False), nn.MaxPool2d(2),
            *conv(16, 32, norm=False), nn.MaxPool2d(2),
            *conv(32, 64), nn.MaxPool2d((2, 1)),
            *conv(64, 96),
            *conv(96, 128, kernel=(HEIGHT // 8, 1), padding=0),
            nn.Conv2d(128, 128, (1, 3), padding=(0, 1)), nn.ReLU(inplace=True),
            nn.Dropout(0.1),
            nn.Conv2d(128, len(SYMBOLS) + 1, 1))

    def forward(self, x):
        return self.body(x)


class FoldedConv(nn.Module):
    """A convolution with its batch norm folded in, its weights kept as
    8-bit integers with a scale for each output channel: a model of several
    networks stays as small as one. The scale is applied after the
    convolution, where OpenCV's importer takes it."""

    def __init__(self, weight, bias, padding):
        super().__init__()
        scale = weight.abs().amax(dim=(1, 2, 3)).clamp(min=1e-12) / 127
        self.register_buffer(
            "q", torch.round(weight / scale[:, None, None, None])
            .to(torch.int8))
        self.register_buffer("scale", scale.reshape(1, -1, 1, 1))
        self.register_buffer("bias", bias.reshape(1, -1, 1, 1))
        self.padding = padding

    def forward(self, x):
        return (F.conv2d(x, self.q.float(), None, 1, self.padding) *
                self.scale + self.bias)


def folded(net):
    """net's layers as they read, batch norms folded into the convolutions
    and weights in 8 bits; dropout left out."""
    layers, body = [], list(net.body)
    for i, layer in enumerate(body):
        if isinstance(layer, nn.Conv2d):
            weight = layer.weight.detach()
            bias = (layer.bias.detach() if layer.bias is not None
                    else torch.zeros(layer.out_channels))
            if i + 1 < len(body) and isinstance(body[i + 1], nn.BatchNorm2d):
                norm = body[i + 1]
                factor = norm.weight.detach() / torch.sqrt(
                    norm.running_var + norm.eps)
                weight = weight * factor[:, None, None, None]
                bias = (bias - norm.running_mean) * factor + norm.bias.detach()
            layers.append(FoldedConv(weight, bias, layer.padding))
        elif not isinstance(layer, (nn.BatchNorm2d, nn.Dropout)):
            layers.append(copy.deepcopy(layer))
    return nn.Sequential(*layers)


class Networks(nn.Module):
    """Networks trained side by side, in one model: (N, 37, 1, 30) out, the
    scores of each network for the one picture in."""

    def __init__(self, nets):
        super().__init__()
        self.nets = nn.ModuleList(folded(n) for n in nets)

    def forward(self, x):
        return torch.cat([n(x) for n in self.nets], 0)


def export(nets, path):
    """The model as ONNX for plghost: one network as trained, several in 8
    bits (a network reads as well in either)."""
    for n in nets:
        n.eval()
    if len(nets) == 1:
        torch.onnx.export(nets[0], torch.zeros(1, 1, HEIGHT, WIDTH), path,
                          input_names=["image"], output_names=["scores"],
                          opset_version=11, do_constant_folding=True)
        return
    # Not folded into float constants: the weights stay 8-bit in the file.
    torch.onnx.export(Networks(nets).eval(), torch.zeros(1, 1, HEIGHT, WIDTH),
                      path, input_names=["image"], output_names=["scores"],
                      opset_version=11, do_constant_folding=False)


def one_cycle(rate, progress):
    """The learning rate at progress 0-1 of the training: up from rate/25
    over the first 15 %, then down to nearly nothing, both as half cosines
    (PyTorch's one-cycle schedule, over time or steps)."""
    if progress < 0.15:
        low, high, t = rate / 25, rate, progress / 0.15
    else:
        low, high, t = rate, rate / 25 / 1e4, (progress - 0.15) / 0.85
    return high + (low - high) * (1 + math.cos(math.pi * min(t, 1))) / 2


def start_chunk(tool, styles, count, seed, directory):
    prefix = os.path.join(directory, f"chunk-{seed}")
    process = subprocess.Popen(
        [tool, prefix, "--styles", ",".join(styles), "--count", str(count),
         "--seed", str(seed)])
    DRAWINGS.append(process)
    return process, prefix


def load_chunk(process, prefix):
    if process.wait() != 0:
        raise SystemExit(f"train.py: captcha-dataset failed for {prefix}")
    DRAWINGS.remove(process)
    images = np.fromfile(prefix + ".u8", dtype=np.uint8)
    images = images.reshape(-1, 1, HEIGHT, WIDTH)
    with open(prefix + ".txt") as f:
        # code, style, font family (which may hold spaces)
        lines = [line.rstrip("\n").split(" ", 2) for line in f]
    os.unlink(prefix + ".u8")
    os.unlink(prefix + ".txt")
    return images, [l[0] for l in lines], [l[1] for l in lines]


def cpu_has_bf16():
    """Whether the cores multiply bfloat16 themselves (AVX-512 BF16 or AMX);
    elsewhere PyTorch emulates it, slower than float32."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = next((line for line in f if line.startswith("flags")), "")
    except OSError:
        return False
    return bool({"avx512_bf16", "amx_bf16"} & set(flags.split()))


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


def save(nets, args, history, earlier, started):
    """The model as it is now, as ONNX for plghost, with its record; kept
    after every chunk, so that the record always says how far it got."""
    os.makedirs(args.out, exist_ok=True)
    for i, net in enumerate(nets):
        net.eval()
        name = "captcha.pt" if len(nets) == 1 else f"captcha-{i + 1}.pt"
        torch.save(net.state_dict(), os.path.join(args.out, name))
    onnx = os.path.join(args.out, "captcha.onnx")
    export(nets, onnx)
    record = {
        "model": "captcha.onnx",
        "input": {"height": HEIGHT, "width": WIDTH,
                  "pixels": "grey 0-255 divided by 255"},
        "output": f"scores ({len(nets)}, 37, 1, {WIDTH // 4}): for each "
                  "network, the blank, then each symbol, for each column",
        "networks": len(nets),
        "weights": "float32" if len(nets) == 1 else
                   "8-bit, a scale for each output channel",
        "symbols": SYMBOLS,
        "trained_styles": MIXES[args.mix],
        "held_out_styles": ["heldout", "foreign"],
        "settings": {k: getattr(args, k) for k in
                     ("seed", "chunks", "stop_after", "chunk_size", "batch",
                      "rate", "threads", "init", "net", "mix",
                      "minutes", "passes", "bf16", "measure_every", "nets")},
        "chunks_done": len(history),
        # With --passes each captcha is trained on more than once.
        "captchas_trained_on": sum(h["captchas"] for h in history),
        "captchas_drawn": len(history) * args.chunk_size,
        "parameters": sum(p.numel() for n in nets for p in n.parameters()),
        "torch": torch.__version__,
        "python": platform.python_version(),
        "machine": f"{len(os.sched_getaffinity(0))} of {os.cpu_count()} "
                   f"cores, {platform.machine()}",
        "seconds": round(time.time() - started),
        "greedy_reading_of_6000_measuring_captchas":
            next((h["read"] for h in reversed(history) if "read" in h),
                 None),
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
    parser.add_argument("--chunks", type=int, default=12,
                        help="at most this many chunks; with --minutes the "
                        "schedule follows the clock instead")
    parser.add_argument("--minutes", type=float,
                        help="train for this long: the learning rate "
                        "follows the time spent, and training stops when "
                        "it is up")
    parser.add_argument("--chunk-size", type=int, default=20000)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--rate", type=float, default=3e-3)
    parser.add_argument("--threads", type=int,
                        default=len(os.sched_getaffinity(0)))
    parser.add_argument("--stop-after", type=int,
                        help="stop after this many chunks, with the learning "
                        "rate still on the schedule of --chunks")
    parser.add_argument("--net", choices=sorted(NETS), default="medium")
    parser.add_argument("--mix", choices=sorted(MIXES), default="half")
    parser.add_argument("--passes", type=int, default=1,
                        help="train on each chunk this many times, so that "
                        "drawing takes a smaller share of the cores")
    parser.add_argument("--bf16", choices=["auto", "on", "off"],
                        default="off",
                        help="train in bfloat16 (the weights stay float32): "
                        "on cores that multiply it themselves a step takes "
                        "about 0.6 of the time, so more captchas are seen "
                        "in the same minutes; auto: where the cores can")
    parser.add_argument("--measure-every", type=int, default=1,
                        help="read the measuring set after every this many "
                        "chunks, and after the last")
    parser.add_argument("--nets", type=int, default=1,
                        help="networks trained side by side on the same "
                        "captchas, each in its own order, read together")
    parser.add_argument("--init", help="start from this stage's weights "
                        "(captcha.pt of an earlier run) instead of random ones")
    args = parser.parse_args()
    if args.init and args.nets != 1:
        raise SystemExit("train.py: --init goes on with one network only")
    if args.bf16 == "auto":
        args.bf16 = "on" if cpu_has_bf16() else "off"

    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    torch.set_num_threads(args.threads)
    started = time.time()
    work = tempfile.mkdtemp(prefix="plg-train-ocr-")
    try:
        train(args, work, started)
    finally:
        # A stopped training leaves no drawing running and no chunks of
        # a hundred megabytes behind.
        for process in DRAWINGS:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"train.py: wrote {args.out}/captcha.onnx in "
          f"{round(time.time() - started)} s")


def train(args, work, started):
    # Seeds apart from the training chunks': the measuring set is never
    # trained on.
    process, prefix = start_chunk(args.dataset_tool, MEASURED_STYLES, 6000,
                                  args.seed * 100000 + 99999, work)
    check = load_chunk(process, prefix)

    nets = [CaptchaNet(args.net) for _ in range(args.nets)]
    earlier = None
    if args.init:
        nets[0].load_state_dict(torch.load(args.init))
        with open(os.path.join(os.path.dirname(args.init),
                               "captcha.json")) as f:
            earlier = json.load(f)
    optimisers = [torch.optim.AdamW(n.parameters(), lr=args.rate,
                                    weight_decay=1e-4) for n in nets]
    steps = args.chunks * (args.chunk_size * args.passes // args.batch)
    budget = args.minutes * 60 if args.minutes else None
    ctc = nn.CTCLoss(zero_infinity=True)
    history = []

    mix = MIXES[args.mix]
    pending = start_chunk(args.dataset_tool, mix, args.chunk_size,
                          args.seed * 100000, work)
    last = min(args.chunks, args.stop_after or args.chunks)
    step = 0
    trained = time.time()

    def progress():
        if budget:
            return (time.time() - trained) / budget
        return step / steps

    for chunk in range(last):
        if progress() >= 1:
            break
        images, codes, _ = load_chunk(*pending)
        pending = None
        if chunk + 1 < last and progress() < 1:
            pending = start_chunk(args.dataset_tool, mix,
                                  args.chunk_size,
                                  args.seed * 100000 + chunk + 1, work)
        # The networks see the same captchas, each in an order of its own.
        orders = [np.concatenate([np.random.permutation(len(images))
                                  for _ in range(args.passes)])
                  for _ in nets]
        losses = []
        for i in range(0, len(orders[0]) - args.batch + 1, args.batch):
            rate = one_cycle(args.rate, progress())
            for net, optimiser, order in zip(nets, optimisers, orders):
                batch = order[i:i + args.batch]
                x = torch.from_numpy(images[batch]).float() / 255
                targets = [SYMBOLS.index(ch) + 1 for j in batch
                           for ch in codes[j]]
                lengths = [len(codes[j]) for j in batch]
                with torch.autocast(device_type="cpu", dtype=torch.bfloat16,
                                    enabled=args.bf16 == "on"):
                    scores = net(x)
                scores = scores.float()[:, :, 0, :].permute(2, 0, 1)
                scores = scores.log_softmax(2)
                loss = ctc(scores, torch.tensor(targets),
                           torch.full((len(batch),), scores.shape[0],
                                      dtype=torch.long),
                           torch.tensor(lengths))
                for group in optimiser.param_groups:
                    group["lr"] = rate
                optimiser.zero_grad()
                loss.backward()
                optimiser.step()
                losses.append(loss.item())
            step += 1
            if progress() >= 1:
                break
        entry = {"chunk": chunk + 1, "loss": round(float(np.mean(losses)), 4),
                 "captchas": len(losses) // len(nets) * args.batch}
        # Reading the measuring set takes a seventh of a chunk's time.
        if ((chunk + 1) % args.measure_every == 0 or chunk + 1 == last
                or progress() >= 1):
            entry["read"] = accuracy(nets[0], *check)
            if len(nets) > 1:
                entry["read_by_the_others"] = [accuracy(n, *check)
                                               for n in nets[1:]]
        entry["seconds"] = round(time.time() - started)
        history.append(entry)
        print(json.dumps(history[-1]), flush=True)
        save(nets, args, history, earlier, started)
        for net in nets:
            net.train()

    if pending:  # drawn while the time ran out
        load_chunk(*pending)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        raise SystemExit("train.py: stopped")
