"""The index blend: content features pulled towards the training recordings' through the
faiss index that comes with a voice model."""

from .downloads import _remove
from .events import WorkerError


def index_blend(feats, index_path, embedded, rate):
    """Pulls the content features towards the training recordings' through a faiss index."""
    import numpy as np
    try:
        import faiss
    except ImportError:
        raise WorkerError("Falta faiss en el entorno del motor: reinstalalo.")
    if embedded is not None:
        import tempfile
        with tempfile.NamedTemporaryFile(suffix=".index", delete=False) as f:
            f.write(embedded)
            index_path = f.name
        try:
            index = faiss.read_index(index_path)
        finally:
            _remove(index_path)
    else:
        index = faiss.read_index(index_path)
    if index.d != feats.shape[1]:
        raise WorkerError("El indice no es de este tipo de modelo")
    if index.ntotal == 0:
        return feats
    big = index.reconstruct_n(0, index.ntotal)
    score, ix = index.search(feats.astype(np.float32), k=8)
    weight = np.square(1 / np.maximum(score, 1e-12))
    weight /= weight.sum(axis=1, keepdims=True)
    blended = np.sum(big[ix] * np.expand_dims(weight, axis=2), axis=1)
    return blended * rate + (1 - rate) * feats
