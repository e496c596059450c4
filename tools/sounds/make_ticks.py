#!/usr/bin/python3
"""Writes the two interface ticks (resources/sounds/tick-start.wav, tick-stop.wav): short decaying
sine clicks, the start one rising in pitch, the stop one falling. Deterministic, so the committed
files can be made again:  tools/sounds/make_ticks.py resources/sounds"""
import math
import struct
import sys
import wave

RATE = 44100


def tick(f0, f1, seconds=0.06):
    n = int(RATE * seconds)
    phase, out = 0.0, []
    for i in range(n):
        t = i / n
        f = f0 + (f1 - f0) * t
        phase += 2 * math.pi * f / RATE
        attack = min(1.0, i / (0.002 * RATE))
        out.append(0.8 * attack * math.exp(-6 * t) * math.sin(phase))
    return out


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


folder = sys.argv[1] if len(sys.argv) > 1 else "resources/sounds"
write(f"{folder}/tick-start.wav", tick(1200, 1800))
write(f"{folder}/tick-stop.wav", tick(1600, 1000))
