"""The command line and the example script, run as a user runs them."""
from __future__ import annotations

import json
import os
import subprocess
import sys

from conftest import LINK_KEY, PASSWORD, ROOT, USER, free_udp_port


def run(args: list[str], cwd) -> subprocess.CompletedProcess:
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=60)


def login_args(sim) -> list[str]:
    return ["--port", str(sim.port), "--user", USER, "--password", PASSWORD,
            "--link-key", LINK_KEY]


ORDER = ["--pid", "3", "--field", "98=IF2601", "--field", "144=CLI1", "--field", "200=3900",
         "--field", "108=1", "--field", "74=0", "--field", "133=0",  # one-byte slots: characters
         "--field", "90:char=1"]


def test_send_prints_every_answer_as_json(shared_sim, tmp_path):
    out = run(["-m", "neluftdapi", "send", *login_args(shared_sim), *ORDER, "--json", "--wait", "0.3",
               "--log-dir", str(tmp_path)], tmp_path)
    assert out.returncode == 0, out.stderr
    answers = [json.loads(line) for line in out.stdout.splitlines()]
    assert {a["pid"] for a in answers} == {0x10003, 0x11003, 0x11001}
    assert all(a["fields"]["144"] == "CLI1" for a in answers)
    assert all(a["fields"]["74"] == ord("0") for a in answers)
    assert "logged in" in out.stderr and "logged out" in out.stderr


def test_send_as_text_and_its_failures(shared_sim, tmp_path):
    out = run(["-m", "neluftdapi", "send", *login_args(shared_sim), "--pid", "5",
               "--field", "117=SIMEX", "--wait", "0.3", "--log-dir", str(tmp_path)], tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.count("PID 0x10005 (65541) TID_INSTRUMENT_QUERY:") == 4
    assert "   98 string   FID_INSTRUMENT_ID    AU2606" in out.stdout
    bad = run(["-m", "neluftdapi", "send", *login_args(shared_sim)[:-2], "--link-key",
               "wrong-key-123", "--timeout", "0.5", "--pid", "5", "--log-dir", str(tmp_path)], tmp_path)
    assert bad.returncode == 1 and "error: API_Login" in bad.stderr
    refused = run(["-m", "neluftdapi", "send", *login_args(shared_sim), "--pid", "3",
                   "--field", "8=abc", "--log-dir", str(tmp_path)], tmp_path)
    assert refused.returncode == 2 and "field 8" in refused.stderr


def test_watch_prints_market_data(gwsim, tmp_path):
    udp = free_udp_port()
    sim = gwsim("--udp-rate", "50", udp_port=udp)
    out = run(["-m", "neluftdapi", "watch", *login_args(sim), "--udp-port", str(udp),
               "--seconds", "1.5", "--json", "--log-dir", str(tmp_path)], tmp_path)
    assert out.returncode == 0, out.stderr
    packages = [json.loads(line) for line in out.stdout.splitlines()]
    assert len(packages) > 10
    assert all(p["fields"]["185"] == 2 for p in packages)
    assert any(p["pid"] == 0x12004 for p in packages)


def test_example_script_prints_the_acknowledgement(shared_sim, tmp_path):
    out = run([str(ROOT / "examples" / "trading_client.py"), str(shared_sim.port), USER,
               PASSWORD, LINK_KEY], tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("acknowledged: Package(pid=0x10003")
    assert "144: 'ORD1'" in out.stdout


def readme_python_section() -> str:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    start = text.index("\n## Python\n")
    return text[start:text.index("\n## ", start + 1)]


def test_readme_python_section_works_as_written(gwsim, tmp_path):
    """The section's commands and program, on ephemeral ports instead of 18888/22677."""
    section = readme_python_section()
    udp = free_udp_port()
    sim = gwsim("--udp-rate", "50", udp_port=udp, link_key="my-link-key")
    logical = section.replace("\\\n", " ").splitlines()
    commands = [line.split() for line in logical if line.strip().startswith("python3 -m neluftdapi")]
    assert [c[3] for c in commands] == ["send", "watch"]
    for cmd in commands:
        cmd = [str(sim.port) if a == "18888" else a for a in cmd]
        if cmd[3] == "watch":
            cmd = [("1" if a == "5" else a) for a in cmd] + ["--udp-port", str(udp)]
        out = run(cmd[1:], tmp_path)
        assert out.returncode == 0, (cmd, out.stderr)
        assert "PID 0x1" in out.stdout and "logged out" in out.stderr
    program = section.split("```python\n")[1].split("```")[0]
    out = run(["-c", program.replace("18888", str(sim.port))], tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[-1].startswith("5 AU2606 {6: 'N'")


def test_printer_escapes_received_texts_and_masks_secrets(lib):
    """What a gateway sends reaches the terminal escaped, key material masked."""
    import io

    import neluftdapi as nelu
    from neluftdapi import cli

    cases = [  # text, as printed
        ("IF2601 中文", "IF2601 中文"),
        ("a\x1b[31mred\x07", "a\\x1b[31mred\\x07"),
        ("tab\tnl\nDEL\x7f", "tab\\x09nl\\x0aDEL\\x7f"),
        ("c1 \u0085 \u009b", "c1 \\u0085 \\u009b"),
        ("line\u2028para\u2029", "line\\u2028para\\u2029"),
        ("back\\x41slash", "back\\\\x41slash"),
        ("bad \udcff\udc85", "bad \\xff\\x85"),  # bytes that are no UTF-8
    ]
    for text, shown in cases:
        assert cli.escape_text(text) == shown, text
    assert [cli.masked(pid, fid) for pid, fid in
            [(22, 150), (22, 146), (0, 186), (0x10016, 7), (3, 2), (22, 221), (0x10016, 150),
             (3, 146)]] == [True, True, True, True, True, False, False, False]

    received = {7: "new-key", 150: "gateway", 78: b"ok\x1b]0;x\x07\xe2\x80\xa8\x85"}
    with nelu.Package(0x10016, received) as pkg:
        out = io.StringIO()
        cli.print_package(pkg, False, out)
        text = out.getvalue()
        assert "new-key" not in text and "***" in text
        assert "ok\\x1b]0;x\\x07\\u2028\\x85" in text and "gateway" in text
        assert "\x1b" not in text and "\u2028" not in text
        out = io.StringIO()
        cli.print_package(pkg, True, out)
        line = out.getvalue()
        assert "\u2028" not in line and "\x1b" not in line and line.count("\n") == 1
        fields = json.loads(line)["fields"]
        assert fields["7"] == "***" and fields["150"] == "gateway"
    event = cli._event_line("error", nelu.Event(5, "bad\r\nforged: 0 ok"), False)
    assert event == "error: 5 bad\\x0d\\x0aforged: 0 ok\n"
