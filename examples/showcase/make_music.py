#!/usr/bin/env python3
# Writes the showcase's soundtrack: 72 seconds at 120 beats a minute (a beat every half
# second, a bar every two), in six sections that the picture follows. A small synthesiser in
# plain Python writes a WAV file, and sox turns it into Ogg, so no audio is kept in the
# repository. The same file comes out on every run: the noise has a fixed seed.
# For the curves' FFT modifiers: the spectrum's 64 bands are 345 Hz wide each, so the kick and
# the bass fill band 0 (the sun and the flows follow it), the snare and the arpeggio bands 1 to
# 3, and the hats' noise reaches band 20 (the city's lights).
# Usage: make_music.py OUT.ogg
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 22050
BEAT = 0.5
BAR = 4 * BEAT
LENGTH = 72.0

# Sections by bar: (first bar, last bar + 1, name). script.xml cuts the picture at the same
# times (0, 16, 30, 42, 54, 68 seconds).
SECTIONS = [(0, 8, "ocean"), (8, 15, "flows"), (15, 21, "growth"), (21, 27, "deform"),
            (27, 34, "city"), (34, 36, "outro")]

# A minor, F, C, G: one chord a bar, as MIDI notes.
CHORDS = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]


def hz(note):
    return 440.0 * 2 ** ((note - 69) / 12.0)


def section(bar):
    for first, end, name in SECTIONS:
        if first <= bar < end:
            return name
    return "outro"


class Track:
    def __init__(self):
        self.mix = array.array("f", bytes(4 * int(LENGTH * RATE)))

    def add(self, start, samples, gain):
        at = int(start * RATE)
        mix = self.mix
        for i, s in enumerate(samples[:max(0, len(mix) - at)]):
            mix[at + i] += s * gain


def kick():
    # A sine dropping from 150 to 45 Hz: the thump the FFT's lowest bands see.
    out, phase = [], 0.0
    for i in range(int(0.35 * RATE)):
        t = i / RATE
        phase += 2 * math.pi * (45 + 105 * math.exp(-t * 30)) / RATE
        out.append(math.sin(phase) * math.exp(-t * 9))
    return out


def noise_hit(length, decay, rng, bright):
    out, last = [], 0.0
    for i in range(int(length * RATE)):
        white = rng.uniform(-1, 1)
        last = white if bright else 0.6 * last + 0.4 * white  # a crude low-pass for the snare
        out.append(last * math.exp(-i / RATE * decay))
    return out


def tone(freq, length, attack, release, shape):
    out = []
    n = int(length * RATE)
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / attack) * min(1.0, (length - t) / release)
        p = (t * freq) % 1.0
        if shape == "saw":
            v = 2 * p - 1
        elif shape == "square":
            v = 1.0 if p < 0.5 else -1.0
        else:
            v = math.sin(2 * math.pi * p)
        out.append(v * env)
    return out


def compose():
    rng = random.Random(24)
    track = Track()
    k, hat, snare = kick(), noise_hit(0.05, 60, rng, True), noise_hit(0.2, 18, rng, False)
    pads = [[sum(x) for x in zip(*(tone(hz(n), BAR, 0.4, 0.5, "sine") for n in chord))]
            for chord in CHORDS]
    for bar in range(int(LENGTH / BAR)):
        name, t0 = section(bar), bar * BAR
        chord = bar % 4
        track.add(t0, pads[chord], 0.12 if name in ("ocean", "deform", "outro") else 0.07)
        for beat in range(4):
            t = t0 + beat * BEAT
            four_on_floor = name in ("flows", "growth", "city") or (name == "ocean" and bar >= 4)
            if four_on_floor:
                track.add(t, k, 0.9 if name != "ocean" else 0.5)
            if name in ("flows", "growth", "city"):
                track.add(t + BEAT / 2, hat, 0.25)
            if name in ("growth", "city") and beat % 2 == 1:
                track.add(t, snare, 0.5)
            if name == "deform" and beat == 2:
                track.add(t, snare, 0.45)  # half time: the breakdown
            if name in ("flows", "growth", "deform", "city"):
                root = CHORDS[chord][0] - 24
                for eighth in range(2):
                    track.add(t + eighth * BEAT / 2,
                              tone(hz(root + 12 * eighth), BEAT / 2, 0.005, 0.05, "saw"), 0.18)
            if name in ("growth", "city"):
                for step in range(4):  # sixteenth-note arpeggio over the chord
                    note = CHORDS[chord][(beat * 4 + step) % 3] + 12
                    track.add(t + step * BEAT / 4,
                              tone(hz(note), BEAT / 4, 0.002, 0.08, "square"), 0.05)
    track.add(68.0, k, 1.0)  # the last hit before the outro
    track.add(68.0, snare, 0.6)
    return track.mix


def write(path):
    mix = compose()
    peak = max(1e-6, max(abs(s) for s in mix))
    pcm = array.array("h", (int(s / peak * 30000) for s in mix))
    if sys.byteorder != "little":
        pcm.byteswap()
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "music.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm.tobytes())
        # A short fade out so that the last frame ends in silence; stereo and 44.1 kHz for the
        # player's mixer.
        subprocess.run(["sox", wav, "-r", "44100", "-c", "2", path, "fade", "0", str(LENGTH), "1.5"],
                       check=True)


if __name__ == "__main__":
    write(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "music.ogg"))
