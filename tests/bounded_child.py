"""Runs a test's child process so that it never outlives the test: the
child leads a process group of its own (a new session), and a child still
running at its timeout, or when the test fails while it runs, is killed with
the whole group, whatever it started (an emulator's program, Wine's)."""
import os
import signal
import subprocess


def run(args, timeout=300, **options):
    """subprocess.run(args, capture_output=True, **options), the child in a
    group of its own, killed with its group after `timeout` seconds."""
    with subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True, **options) as child:
        try:
            out, err = child.communicate(timeout=timeout)
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return subprocess.CompletedProcess(args, child.returncode, out, err)
