#!/usr/bin/env python3
"""A tiny client of the service, standard library only: sign up a new user,
sign in, print the token the service issued.

    examples/client.py [BASE_URL] [TOKEN | KEYS_DIR]

BASE_URL defaults to http://localhost:3000. Every /auth route needs a token, so
the second argument is either one or the directory that holds the service's
private_key.pem, where the operator's tool auth-token makes one ($AUTH_TOKEN,
else auth-token on PATH, else the release build). Without it, the project root
is used as that directory.
"""
import json
import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parent.parent


def issue_token(keys_dir):
    tool = (os.environ.get("AUTH_TOKEN") or shutil.which("auth-token")
            or str(ROOT / "build" / "release" / "bin" / "auth-token"))
    out = subprocess.run([tool, "python-example"], cwd=keys_dir, check=True,
                         capture_output=True, text=True)
    return out.stdout.strip()


def post(base, route, token, record):
    """POSTs the record as JSON; gives the HTTP status and the decoded answer."""
    request = urllib.request.Request(
        base + route,
        data=json.dumps(record).encode(),
        method="POST",
        headers={"Content-Type": "application/json",
                 # The service reads this header name, spelt this way.
                 "Autorization": "Bearer " + token},
    )
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, json.load(response)
    except urllib.error.HTTPError as error:
        # 4xx and 5xx answers carry a JSON body too.
        with error:
            return error.code, json.load(error)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else "http://localhost:3000"
    credential = sys.argv[2] if len(sys.argv) > 2 else str(ROOT)
    token = issue_token(credential) if os.path.isdir(credential) else credential

    suffix = secrets.token_hex(4)
    user = {"username": "user-" + suffix,
            "email": "user-" + suffix + "@example.com",
            "password": "Secreta#1" + suffix}

    status, answer = post(base, "/auth/sign-up", token, user)
    print("sign up:", status, json.dumps(answer, ensure_ascii=False))
    if status != 200:
        return 1
    status, answer = post(base, "/auth/sign-in", token, user)
    print("sign in:", status, json.dumps(answer, ensure_ascii=False))
    if status != 200:
        return 1
    print(answer["data"][0]["token"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
