#!/usr/bin/python3
"""Measures of test audio (raw signed 16-bit mono files) for the audio tests.

  quality.py compare REF TEST [--max-lag N] [--frame N] [--only I,J,...]
                                              aligned by cross-correlation: lag, SNR, segmental SNR
                                              (segments of N samples, 160 by default; with --only
                                              also "only": the segmental SNR of those segments)
  quality.py tone FILE --rate R               strongest frequency (Hz) and RMS level (dBFS)
  quality.py spandsp-plc IN OUT --frame N --lost I,J,...
                                              spandsp's concealer (libspandsp through ctypes, outside
                                              the sanitizers of the test) with frames I, J, ... lost

Prints one line of key=value pairs.
"""
import argparse
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def align(ref, test, max_lag):
    """The lag of test against ref (test[n + lag] ~ ref[n]) with the largest cross-correlation."""
    n = min(len(ref), len(test))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    corr = np.fft.irfft(np.fft.rfft(test[:n], size) * np.conj(np.fft.rfft(ref[:n], size)), size)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    return int(lags[np.argmax(corr[lags])])


def snr_db(ref, test):
    noise = np.sum((ref - test) ** 2)
    return 10 * np.log10(np.sum(ref ** 2) / noise) if noise > 0 else 200.0


def segmental_snr_db(ref, test, frame=160, only=None):
    """Mean over frames with signal of the frame SNR, each limited to -10..35 dB."""
    values = []
    for i in range(0, min(len(ref), len(test)) - frame + 1, frame):
        if only is not None and i // frame not in only:
            continue
        r, t = ref[i:i + frame], test[i:i + frame]
        energy = np.sum(r ** 2)
        if energy < frame * 10.0 ** 2:  # silence (below about -70 dBFS)
            continue
        noise = np.sum((r - t) ** 2)
        values.append(35.0 if noise == 0 else float(np.clip(10 * np.log10(energy / noise), -10, 35)))
    return float(np.mean(values)) if values else 0.0


def compare(args):
    ref, test = load(args.ref), load(args.test)
    lag = align(ref, test, args.max_lag)
    if lag >= 0:
        test = test[lag:]
    else:
        ref = ref[-lag:]
    n = min(len(ref), len(test))
    ref, test = ref[:n], test[:n]
    line = "lag=%d snr=%.3f segsnr=%.3f" % (lag, snr_db(ref, test), segmental_snr_db(ref, test, args.frame))
    if args.only:
        only = set(int(i) for i in args.only.split(",") if i)
        line += " only=%.3f" % segmental_snr_db(ref, test, args.frame, only)
    print(line)


def tone(args):
    x = load(args.file)
    window = np.hanning(len(x))
    spectrum = np.abs(np.fft.rfft(x * window))
    k = int(np.argmax(spectrum[1:])) + 1
    # Parabolic interpolation of the log magnitude around the peak bin.
    if 0 < k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    rms = np.sqrt(np.mean(x ** 2))
    level = 20 * np.log10(rms / 32768) if rms > 0 else -200.0
    print("frequency=%.3f level=%.3f" % (k * args.rate / len(x), level))


def spandsp_plc(args):
    import ctypes

    lib = ctypes.CDLL("libspandsp.so.2")
    lib.plc_init.restype = ctypes.c_void_p
    lib.plc_init.argtypes = [ctypes.c_void_p]
    for name in ("plc_rx", "plc_fillin"):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int]
    lib.plc_free.argtypes = [ctypes.c_void_p]
    state = lib.plc_init(None)
    x = np.fromfile(args.input, dtype="<i2").copy()
    lost = set(int(i) for i in args.lost.split(",") if i)
    frame = args.frame
    for k in range(len(x) // frame):
        block = (ctypes.c_int16 * frame).from_buffer(x, k * frame * 2)
        (lib.plc_fillin if k in lost else lib.plc_rx)(state, block, frame)
    lib.plc_free(state)
    x.tofile(args.output)
    print("frames=%d lost=%d" % (len(x) // frame, len(lost)))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("compare")
    c.add_argument("ref")
    c.add_argument("test")
    c.add_argument("--max-lag", type=int, default=400)
    c.add_argument("--frame", type=int, default=160)
    c.add_argument("--only", default="")
    c.set_defaults(run=compare)
    t = sub.add_parser("tone")
    t.add_argument("file")
    t.add_argument("--rate", type=float, required=True)
    t.set_defaults(run=tone)
    p = sub.add_parser("spandsp-plc")
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("--frame", type=int, required=True)
    p.add_argument("--lost", default="")
    p.set_defaults(run=spandsp_plc)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
