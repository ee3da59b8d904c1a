# supervisor.set_next_code_file: argument kinds and the errors, in their order. None and ""
# name the current directory, so they pass the existence check.
import supervisor


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(repr(e))


for f in (
    lambda: supervisor.set_next_code_file(None),
    lambda: supervisor.set_next_code_file(""),
    lambda: supervisor.set_next_code_file(b""),
    lambda: supervisor.set_next_code_file(3),
    lambda: supervisor.set_next_code_file([]),
    lambda: supervisor.set_next_code_file("missing_file.py"),
    lambda: supervisor.set_next_code_file("a\x00b"),
    lambda: supervisor.set_next_code_file(None, working_directory=3),
    lambda: supervisor.set_next_code_file(3, working_directory=3),  # filename first
    lambda: supervisor.set_next_code_file(None, working_directory="/no/such/dir"),
    lambda: supervisor.set_next_code_file("missing.py", working_directory="/no/such/dir"),
    lambda: supervisor.set_next_code_file(None, working_directory=""),
    lambda: supervisor.set_next_code_file(None, reload_on_success=True),
    lambda: supervisor.set_next_code_file(filename=None, sticky_on_error=True),
    lambda: supervisor.set_next_code_file(),
    lambda: supervisor.set_next_code_file(None, "x"),
    lambda: supervisor.set_next_code_file(None, nope=True),
    lambda: supervisor.set_next_code_file(None),  # and cleared again
):
    attempt(f)
