# The supervisor module: its runtime object, the enumerations, the switches and the entries that
# exist only so that programs for richer boards import.
import supervisor

r = supervisor.runtime
print(r.usb_connected, r.serial_connected, r.serial_bytes_available)
print(r.run_reason in (supervisor.RunReason.STARTUP, supervisor.RunReason.REPL_RELOAD,
                       supervisor.RunReason.SUPERVISOR_RELOAD))
print(r.safe_mode_reason, r.display, r.ble_workflow, r.rgb_status_brightness)
for name in ("STARTUP", "AUTO_RELOAD", "SUPERVISOR_RELOAD", "REPL_RELOAD"):
    print(getattr(supervisor.RunReason, name))
names = ("NONE", "BROWNOUT", "FLASH_WRITE_FAIL", "GC_ALLOC_OUTSIDE_VM", "HARD_FAULT",
         "INTERRUPT_ERROR", "NLR_JUMP_FAIL", "NO_KESTRELFS", "NO_HEAP", "PROGRAMMATIC",
         "SDK_FATAL_ERROR", "STACK_OVERFLOW", "USB_BOOT_DEVICE_NOT_INTERFACE_ZERO",
         "USB_TOO_MANY_ENDPOINTS", "USB_TOO_MANY_INTERFACE_NAMES", "USER", "WATCHDOG")
for name in names:
    print(getattr(supervisor.SafeModeReason, name))
print(hasattr(supervisor.SafeModeReason, "MANUAL"),
      hasattr(supervisor.SafeModeReason, "SAFEMODE_PY_ERROR"))


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(repr(e))


# read-only properties, properties that cannot be set here, functions that are not built
for f in (
    lambda: setattr(r, "run_reason", 0),
    lambda: setattr(r, "usb_connected", True),
    lambda: setattr(r, "ble_workflow", True),
    lambda: setattr(r, "rgb_status_brightness", 5),
    lambda: supervisor.status_bar.display,
    lambda: setattr(supervisor.status_bar, "display", False),
    lambda: supervisor.get_setting("ANY_SETTING"),
    lambda: supervisor.get_setting(),
    lambda: supervisor.reset_terminal(1, 2),
    lambda: supervisor.reset_terminal(1),
    lambda: supervisor.set_usb_identification(manufacturer="x"),
    lambda: supervisor.reload(1),
    lambda: supervisor.ticks_ms(1),
):
    attempt(f)

# auto-reload follows the truth of the value
was = r.autoreload
for v in (0, 1, "", [1], None, True, False):
    r.autoreload = v
    print(r.autoreload)
r.autoreload = was

# the counter wraps at 2**29 and moves on
t1 = supervisor.ticks_ms()
t2 = supervisor.ticks_ms()
print(0 <= t1 < 2**29, 0 <= (t2 - t1) % 2**29 < 1000)
print(supervisor.status_bar.console)
