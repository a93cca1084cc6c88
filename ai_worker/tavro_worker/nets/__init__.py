"""The worker's neural networks, one module per family: the content features (hubert),
the pitch (rmvpe), the voice model's synthesiser (synthesizer), the training
discriminator (discriminator) and stem separation (demucs).

Each of those modules imports torch at its top, so a command imports the one it needs
inside its own body, after import_torch() has turned a missing PyTorch into the worker's
message; the protocol and the command table never load torch. This package's own module
is plain Python."""


def count_keys(sd, pattern):
    """How many consecutive numbered entries, from 0 on, a state dict holds for a key
    pattern with one %d."""
    n = 0
    while pattern % n in sd:
        n += 1
    return n
