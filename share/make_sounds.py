#!/usr/bin/python3
"""Writes the five event sounds into sounds/: short sine tones, 16-bit mono PCM WAV.

Run from this folder: /usr/bin/python3 make_sounds.py
"""
import math
import os
import struct
import wave

RATE = 22050

# file -> list of (frequency in Hz, duration in seconds)
SOUNDS = {
    "openapp.wav": [(523.25, 0.08), (659.25, 0.08), (783.99, 0.12)],
    "opensite.wav": [(659.25, 0.08), (880.0, 0.12)],
    "closesite.wav": [(880.0, 0.08), (659.25, 0.12)],
    "error.wav": [(220.0, 0.25)],
    "ftfinish.wav": [(783.99, 0.08), (1046.5, 0.16)],
}


def tone(freq, seconds):
    count = int(RATE * seconds)
    fade = max(1, int(RATE * 0.01))
    for i in range(count):
        envelope = min(1.0, i / fade, (count - 1 - i) / fade)
        yield int(12000 * envelope * math.sin(2 * math.pi * freq * i / RATE))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sounds")
    os.makedirs(folder, exist_ok=True)
    for name, notes in SOUNDS.items():
        samples = [s for freq, secs in notes for s in tone(freq, secs)]
        with wave.open(os.path.join(folder, name), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(struct.pack("<%dh" % len(samples), *samples))


if __name__ == "__main__":
    main()
