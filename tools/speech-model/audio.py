"""Speech synthesis with espeak-ng and the Whisper log-mel front end (numpy)."""
import subprocess

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 80


def synthesize(text, voice, speed, pitch):
    """espeak-ng speech as float32 samples at 16 kHz, leading and trailing silence trimmed."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout", text],
                         check=True, capture_output=True).stdout
    # espeak-ng writes a 44-byte RIFF header followed by 16-bit mono PCM at 22050 Hz.
    pcm = np.frombuffer(wav[44:], dtype="<i2").astype(np.float32) / 32768.0
    audio = resample(pcm, 22050, SAMPLE_RATE)
    return trim(audio)


def resample(x, src, dst):
    n = int(round(len(x) * dst / src))
    spec = np.fft.rfft(x)
    keep = n // 2 + 1
    out = np.zeros(keep, dtype=np.complex128)
    m = min(keep, len(spec))
    out[:m] = spec[:m]
    return (np.fft.irfft(out, n) * (n / len(x))).astype(np.float32)


def trim(x, threshold=0.01, pad=0.03):
    loud = np.nonzero(np.abs(x) > threshold)[0]
    if len(loud) == 0:
        return x[:0]
    p = int(pad * SAMPLE_RATE)
    return x[max(0, loud[0] - p): loud[-1] + p]


def _hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz, min_log_mel, logstep = 1000.0, 1000.0 / f_sp, np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)


def _mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz, min_log_mel, logstep = 1000.0, 1000.0 / f_sp, np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)


def mel_filters(n_mels=N_MELS, sr=SAMPLE_RATE, n_fft=N_FFT):
    fftfreqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = _mel_to_hz(np.linspace(_hz_to_mel(0.0), _hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    weights = np.zeros((n_mels, len(fftfreqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


_FILTERS = mel_filters()
_WINDOW = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)).astype(np.float32)  # periodic Hann


def log_mel(audio, warp=1.0):
    """[80, len(audio) // 160] log-mel features of float32 samples, as Whisper computes them.
    warp != 1 stretches the spectrum along frequency by that factor first: a longer or shorter vocal
    tract (formants and pitch move together), for voices the training speakers do not cover."""
    padded = np.pad(audio.astype(np.float32), (N_FFT // 2, N_FFT // 2), mode="reflect")
    frames = 1 + (len(padded) - N_FFT) // HOP
    idx = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spec = np.fft.rfft(padded[idx] * _WINDOW, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2)[:-1].astype(np.float32)  # the last frame is dropped
    if warp != 1.0:
        bins = power.shape[1]
        source = np.minimum(np.arange(bins) / warp, bins - 1)
        low = np.floor(source).astype(np.int64)
        high = np.minimum(low + 1, bins - 1)
        frac = (source - low).astype(np.float32)
        power = power[:, low] * (1 - frac) + power[:, high] * frac
    mel = _FILTERS @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).astype(np.float32)
