"""Writes model files a hostile or careless sender could hand over, each small on disk:
  bomb.tavrovoice    a package whose model.pth inflates to 2 GiB of zeros
  bomb.pth           a torch.save zip whose tensor record inflates to 2 GiB of zeros
  random.pth         random bytes
  random.tavrovoice  a package whose model.pth is random bytes
  deep.tavrovoice    a good model whose tavrovoice.json nests 200,000 deep
  broken.tavrovoice  a good model whose tavrovoice.json is cut short
  list.tavrovoice    a good model whose tavrovoice.json is a list
  stand_in.pth       a torch pickle of a stand-in dictionary: weights {"x": two zeros},
                     config [1, 2, 3]
  wrong_rate.pth     a voice model's layout at 22050 Hz
Usage: make_hostile_models.py <out folder> [name ...]   (all when no name is given)
"""
import io
import os
import sys
import zipfile

import torch

out = sys.argv[1]
wanted = set(sys.argv[2:])
os.makedirs(out, exist_ok=True)
GIB2 = 2 << 30


def path(name):
    return os.path.join(out, name)


def want(name):
    return not wanted or name in wanted


def zeros_member(z, name, size):
    with z.open(name, "w", force_zip64=True) as f:
        block = bytes(1 << 24)
        for _ in range(size // len(block)):
            f.write(block)


def voice_model(rate=48000):
    config = [1025, 32, 16, 16, 32, 2, 2, 3, 0, "1", [3], [[1, 3, 5]], [10, 6, 2, 2, 2], 32, [20, 12, 4, 4, 4], 2, 8,
              rate]
    weight = {"enc_p.emb_phone.weight": torch.zeros(16, 64), "emb_g.weight": torch.zeros(2, 8)}
    buf = io.BytesIO()
    torch.save({"weight": weight, "config": config, "f0": 1, "version": "v2"}, buf)
    return buf.getvalue()


def package(name, pth, card):
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("model.pth", pth)
        z.writestr("tavrovoice.json", card)


if want("bomb.tavrovoice"):
    with zipfile.ZipFile(path("bomb.tavrovoice"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        zeros_member(z, "model.pth", GIB2)
        z.writestr("tavrovoice.json", '{"creator": "Bomba"}')
if want("bomb.pth"):
    # torch.save's own layout, its one tensor record swapped for the zeros.
    with zipfile.ZipFile(io.BytesIO(voice_model())) as src, \
            zipfile.ZipFile(path("bomb.pth"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for info in src.infolist():
            if info.filename.endswith("/data/0"):
                zeros_member(z, info.filename, GIB2)
            else:
                z.writestr(info.filename, src.read(info))
noise = os.urandom(1 << 20)
if want("random.pth"):
    with open(path("random.pth"), "wb") as f:
        f.write(noise)
if want("random.tavrovoice"):
    package("random.tavrovoice", noise, "{}")
if want("deep.tavrovoice"):
    package("deep.tavrovoice", voice_model(), '{"creator": ' + "[" * 200000 + "]" * 200000 + "}")
if want("broken.tavrovoice"):
    package("broken.tavrovoice", voice_model(), '{"creator": "Ana", "consent": {"own_voice": tr')
if want("list.tavrovoice"):
    package("list.tavrovoice", voice_model(), '["Ana"]')
if want("stand_in.pth"):
    torch.save({"weight": {"x": torch.zeros(2)}, "config": [1, 2, 3], "f0": 1, "version": "v2"},
               path("stand_in.pth"))
if want("wrong_rate.pth"):
    with open(path("wrong_rate.pth"), "wb") as f:
        f.write(voice_model(22050))

for name in ("bomb.tavrovoice", "bomb.pth"):
    if want(name):
        with zipfile.ZipFile(path(name)) as z:
            assert max(i.file_size for i in z.infolist()) == GIB2
print("ok")
