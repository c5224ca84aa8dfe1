"""Runs a test's child process so that it never outlives the test, and says
what it met: the child leads a process group of its own (a new session),
and once it has ended, or outlived its timeout, or the test fails while it
runs, the whole group is killed, whatever it started (an emulator's
program, Wine's)."""
import os
import signal
import subprocess


def _kill_group(child):
    try:
        os.killpg(child.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run(command, timeout, **options):
    """Runs command with standard input on /dev/null; gives its exit status
    (None when it was killed for outliving the timeout), standard output and
    standard error."""
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True, **options) as child:
        try:
            out, err = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(child)
            out, err = child.communicate()
            return None, out, err
        finally:
            _kill_group(child)
    return child.returncode, out, err


def met(status, out, err):
    """What a run met, as a failure shows it."""
    return "%s\nstandard output: %r\nstandard error: %r" % (
        "killed after its time ran out" if status is None else "exit status %d" % status,
        out, err)
