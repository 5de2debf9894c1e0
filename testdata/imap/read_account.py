#!/usr/bin/env python3
"""Reads every message of an IMAP account as an independent client would.

usage: read_account.py HOST PORT CA_FILE LOGIN [PATTERN]  (the password on standard input)
Prints one JSON object per message: folder (decoded), subject, from, to, body,
attachments (name and SHA-256 of the bytes), whether the stamp header is there.
"""
import base64
import email
import email.header
import email.policy
import hashlib
import imaplib
import json
import re
import ssl
import sys


def decode_mutf7(name):
    def part(m):
        text = m.group(1)
        if not text:
            return "&"
        text = text.replace(",", "/")
        text += "=" * (-len(text) % 4)
        return base64.b64decode(text).decode("utf-16-be")
    return re.sub(r"&([^-]*)-", part, name)


def main():
    host, port, ca_file, login = sys.argv[1:5]
    pattern = sys.argv[5] if len(sys.argv) > 5 else "*"
    password = sys.stdin.readline().rstrip("\n")
    context = ssl.create_default_context(cafile=ca_file)
    # A server that stops answering fails the reader instead of holding the test.
    imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=context, timeout=60)
    imap.login(login, password)
    status, lines = imap.list('""', pattern)
    for line in lines or []:
        if line is None:
            continue
        if isinstance(line, tuple):
            line = line[0] + b'"' + line[1] + b'"'
        m = re.match(rb'\((?P<flags>[^)]*)\) (?P<delim>"[^"]*"|NIL) (?P<name>.*)$', line)
        if not m or b"\\Noselect" in m.group("flags") or b"\\NonExistent" in m.group("flags"):
            continue
        raw = m.group("name").decode()
        if raw.startswith('"'):
            raw = raw[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        status, _ = imap.select('"' + raw.replace("\\", "\\\\").replace('"', '\\"') + '"', readonly=True)
        if status != "OK":
            continue
        status, data = imap.uid("SEARCH", None, "ALL")
        for uid in data[0].split():
            status, parts = imap.uid("FETCH", uid, "(BODY.PEEK[])")
            message = email.message_from_bytes(parts[0][1], policy=email.policy.default)
            body = ""
            attachments = []
            for p in message.walk():
                if p.is_multipart():
                    continue
                if p.get_filename():
                    attachments.append({"name": p.get_filename(),
                                        "sha256": hashlib.sha256(p.get_payload(decode=True)).hexdigest()})
                elif p.get_content_type() == "text/plain" and not body:
                    body = p.get_content()
            print(json.dumps({
                "folder": decode_mutf7(raw),
                "subject": str(message["subject"] or ""),
                "from": str(message["from"] or ""),
                "to": str(message["to"] or ""),
                "body": body,
                "attachments": attachments,
                "stamped": message["X-Pelmark-Stamp"] is not None,
            }, ensure_ascii=False))
    imap.logout()


if __name__ == "__main__":
    main()
