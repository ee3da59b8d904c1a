# The board module, the pins and how they print, the processor, the enumerations.
import board
import microcontroller

print(board.board_id)
print(board.TX, board.RX)
# a pin prints under its board name first, else under microcontroller.pin
print(microcontroller.pin.GPIO0, microcontroller.pin.GPIO1)
print(board.TX is microcontroller.pin.GPIO0, board.RX is microcontroller.pin.GPIO1)
print(type(board.TX) is microcontroller.Pin)

cpu = microcontroller.cpu
print(cpu.frequency, cpu.reset_reason, cpu.temperature, cpu.voltage)
print(len(cpu.uid), cpu.uid[0] == 0xAF, type(cpu.uid) is bytearray)
print(type(cpu) is microcontroller.Processor)
print(cpu.reset_reason is microcontroller.ResetReason.POWER_ON)
for name in ("POWER_ON", "BROWNOUT", "SOFTWARE", "DEEP_SLEEP_ALARM", "RESET_PIN", "WATCHDOG",
             "UNKNOWN", "RESCUE_DEBUG"):
    print(getattr(microcontroller.ResetReason, name))
for name in ("UF2", "NORMAL", "SAFE_MODE", "BOOTLOADER"):
    print(getattr(microcontroller.RunMode, name))
print(microcontroller.nvm, microcontroller.watchdog)


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(repr(e))


attempt(lambda: microcontroller.on_next_reset(1))
attempt(lambda: microcontroller.on_next_reset(microcontroller.ResetReason.POWER_ON))
attempt(lambda: microcontroller.on_next_reset(microcontroller.RunMode.NORMAL))
attempt(lambda: microcontroller.delay_us(10))
attempt(lambda: microcontroller.delay_us("x"))
# the interrupt mask nests
print(microcontroller.disable_interrupts(), microcontroller.disable_interrupts())
print(microcontroller.enable_interrupts(), microcontroller.enable_interrupts())
attempt(lambda: setattr(cpu, "frequency", 1))
