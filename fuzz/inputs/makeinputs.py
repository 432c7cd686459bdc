#!/usr/bin/env python3
"""Writes the sample inputs of the fuzz targets, one folder per target.

Each sample is a small, well-formed (or nearly well-formed) example of what the
target parses, so the fuzzer starts inside the format instead of having to
find its markers and escapes byte by byte. Run it from anywhere; it rewrites
the folders beside it. The files are committed; rerun it when a format changes.
"""

import base64
import hashlib
import pathlib
import re
import shutil

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent

MARKER = b"!!!---+++===___!"


def keyphrase():
    # The compiled-in key phrase opens every enciphered attachment.
    source = (ROOT / "service" / "servicesettings.cpp").read_text()
    found = re.search(r'defaultkeyphrase\[\]\s*=\s*"((?:[^"\\]|\\.)*)"', source)
    if not found:
        raise SystemExit("default key phrase not found in service/servicesettings.cpp")
    phrase = found.group(1).encode().decode("unicode_escape").encode("latin-1")
    if len(phrase) != 90:
        raise SystemExit("default key phrase is not 90 bytes")
    return phrase


def filler(count, pattern):
    # Stands in for the random bytes of a header: fixed, so reruns give the same files.
    out = bytearray()
    block = pattern
    while len(out) < count:
        block = hashlib.md5(block).digest()
        out += block
    return bytes(out[:count])


def codedattachment(body, mixing):
    # mixing: the two hex digits of the mixing byte as they stand in the header.
    header = b"1796979026"
    header += filler(65 - len(header), b"head")
    header += mixing
    header += filler(255 - len(header), b"tail")
    return keyphrase() + header + body


def msgfile(direction, text, name=b"", attachment=b"", end=b"\r", textline=None):
    line = base64.b64encode(text) if textline is None else textline
    head = [b"13.12.2026 14:50:26", direction, MARKER, line, MARKER, name, MARKER]
    return b"".join(part + end for part in head) + attachment


def md5hex(text):
    return hashlib.md5(text).hexdigest().encode()


BOUNDARY = b"--------121326150722123"
TOKEN = b"1GhYbA0UlIjCGrlMtjEV"


def textpart(name, value):
    return (
        b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"" + name
        + b"\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        + value + b"\r\n"
    )


def filepart(name, filename, data):
    return (
        b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"" + name + b"\"; filename=\""
        + filename + b"\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        + data + b"\r\n"
    )


def form(*parts):
    return b"".join(parts) + b"--" + BOUNDARY + b"--\r\n"


def credentials(user):
    return (
        textpart(b"sign", TOKEN)
        + textpart(b"key", md5hex(user))
        + textpart(b"pwd", md5hex(user + b"password"))
    )


def posthead(endpoint, framing):
    # The client's head; framing is the Content-Length or Transfer-Encoding line.
    return (
        b"POST /chat/" + endpoint + b" HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n"
        b"Content-Type: multipart/form-data; boundary=" + BOUNDARY + b"\r\n" + framing
        + b"\r\nUser-Agent: Kalvendrix\r\nConnection: Keep-Alive\r\nAccept-Encoding: gzip, deflate\r\n\r\n"
    )


def post(endpoint, body):
    return posthead(endpoint, b"Content-Length: " + str(len(body)).encode()) + body


def chunked(endpoint, body, sizes, extensions=(), trailer=b""):
    # The body cut into chunks of the given sizes (the rest in one more), each
    # chunk-size line with the extension of the same position, if any.
    out = posthead(endpoint, b"Transfer-Encoding: chunked")
    at = 0
    pieces = []
    for size in sizes:
        pieces.append(body[at : at + size])
        at += size
    if at < len(body):
        pieces.append(body[at:])
    for i, piece in enumerate(pieces):
        ext = extensions[i] if i < len(extensions) else b""
        out += b"%x" % len(piece) + ext + b"\r\n" + piece + b"\r\n"
    return out + b"0\r\n" + trailer + b"\r\n"


def uploadform():
    return form(
        credentials(b"alice"),
        textpart(b"an", md5hex(b"bob")),
        textpart(b"stemp", b"ABCDEFGHIJKLMNOPQRSTUVWXYABCDEFG"),
        filepart(b"file1", b"varnholm1234.tmp", b"\0\1message head\r\n--not a boundary\r\nbytes"),
    )


def countform():
    return form(credentials(b"alice"))


SAMPLES = {
    "fuzz_msgreaders": {
        "own-text": msgfile(b"1", b"See you at eight."),
        "received-text": msgfile(b"\0", "Grüße aus Varnholm\r\nzweite Zeile".encode()),
        "crlf-lines": msgfile(b"0", b"line ends of another system", end=b"\r\n"),
        "lf-lines": msgfile(b"0", b"bare line feeds", end=b"\n"),
        "text-not-base64": msgfile(b"0", b"", textline=b"plain text, never encoded"),
        "plain-attachment": msgfile(b"0", b"the notes", b"notes.txt", b"first line\nsecond line\n"),
        "coded-attachment": msgfile(
            b"0", b"the picture", b"photo.jpg", codedattachment(filler(64, b"body"), b"A7")
        ),
        "coded-no-mixing": msgfile(b"1", b"", b"voice.ogg", codedattachment(filler(40, b"voice"), b"zz")),
        "attachment-path-name": msgfile(b"0", b"x", b"..\\..\\Windows/../evil.exe", b"MZ\0\0"),
        "head-cut-short": msgfile(b"0", b"only the text")[:60],
    },
    "fuzz_servicereplies": {
        "zero": b"0",
        "count-padded": b"  42\r\n",
        "not-authorised": b"Not authorised",
        "contact-removed": b"1000000000+++---" + md5hex(b"alice"),
        "message-list": b";".join(
            [
                b"a1b2c3d4e5f6a1b2c3d4e5f6|1234|" + md5hex(b"bob"),
                b"0f0f0f0f0f0f0f0f0f0f0f0f|38|" + md5hex(b"carol"),
            ]
        ),
        "int32-edges": b"-2147483648\n2147483647\n2147483648",
        "int64-overflow": b"9223372036854775808",
        "version": b"1.0.2.5",
        "version-huge-part": b"1.99999999999999999999.3.4",
        "email": b"alice.smith@mail.example.org",
        "text-for-form": b"line one \r\nline two\t\n=3D not an escape " + b"long " * 20,
    },
    "fuzz_base64decode": {
        "text": base64.b64encode(b"See you at eight."),
        "one-pad": b"TWE=",
        "two-pad": b"TQ==",
        "binary": base64.b64encode(bytes(range(256))),
        "stops-at-foreign": b"TWFuTWFu*TWFu",
        "pad-inside": b"TQ==TWFu",
        "line-end": base64.b64encode(b"stored with its line end") + b"\r",
    },
    "fuzz_chatserverrequest": {
        "checkversion": post(b"checkversion.php", form(textpart(b"sign", TOKEN))),
        "getmsgcount": post(b"getmsgcount.php", countform()),
        "usercheck": post(b"usercheck.php", form(credentials(b"alice"), textpart(b"lang", b"en"))),
        "delmsg": post(
            b"delmsg.php",
            form(credentials(b"alice"), textpart(b"msg", b"0123456789abcdef01234567"), textpart(b"del", b"1")),
        ),
        "newcheckonly": post(
            b"new.php",
            form(
                credentials(b"carol"),
                textpart(b"email", b"Carol=40mail.example=\r\n.org"),
                textpart(b"lang", b"en"),
                textpart(b"checkonly", b"1"),
            ),
        ),
        "msgsend": post(b"msgsend.php", uploadform()),
        "getmsg": b"GET /chat/getmsg.php?sign=" + TOKEN + b"&key=" + md5hex(b"alice") + b"&pwd="
        + md5hex(b"alicepassword") + b"&msg=0123456789abcdef01234567 HTTP/1.1\r\n"
        b"Host: 127.0.0.1:8443\r\nConnection: Keep-Alive\r\n\r\n",
        "chunked-count": chunked(b"getmsgcount.php", countform(), [100, 1, 200]),
        "chunked-upload": chunked(b"msgsend.php", uploadform(), [700, 350]),
        "chunk-extensions": chunked(
            b"getmsgcount.php", countform(), [64, 64], [b";name=value", b';q="quoted;value"', b";a;b=c"]
        ),
        "chunked-trailer": chunked(
            b"getmsgcount.php", countform(), [300], trailer=b"X-Checksum: abc\r\nX-Other:\t1 \r\n"
        ),
        "chunked-expect-continue": chunked(b"checkversion.php", form(textpart(b"sign", TOKEN)), [5]).replace(
            b"\r\nUser-Agent", b"\r\nExpect: 100-continue\r\nUser-Agent", 1
        ),
        "extension-beyond-head-limit": chunked(b"checkversion.php", b"x", [], [b";a=" + b"a" * 16400]),
        "trailer-beyond-head-limit": chunked(
            b"checkversion.php", b"x", [], trailer=b"X-T: " + b"a" * 16400 + b"\r\n"
        ),
    },
    "fuzz_chatserverqp": {
        "escapes": b"Gr=C3=BC=C3=9Fe =3D equals",
        "lowercase-hex": b"=c3=bc=3d",
        "soft-break-crlf": b"a long line that goes on=\r\nand on",
        "soft-break-lf": b"joined=\nhere",
        "padding-before-break": b"blanks at the end  \t\r\nnext line",
        "broken-escape": b"bad =G1 escape",
        "cut-escape": b"ends in =4",
        "lone-equals": b"=",
    },
}


def main():
    for target, samples in SAMPLES.items():
        folder = HERE / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        for name, data in samples.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
