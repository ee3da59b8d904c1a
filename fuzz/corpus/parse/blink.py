import time
import board

LED_COUNT = const(8)
_DELAY = const(0.25)

def blink(pin, times=3, *, delay=_DELAY):
    """Toggle a pin a few times."""
    for i in range(times):
        pin.value = not pin.value
        time.sleep(delay)
    return times * 2

while True:
    blink(board.LED)
