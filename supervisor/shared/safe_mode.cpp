// Safe mode: the reason state, the saved-word protocol that carries a reason across one reset,
// the power-on wait that turns a reset during the first second into user safe mode, the
// escalation rule that stops crash loops, and the explanation shown at the wait for a key.
#include "supervisor/shared/safe_mode.h"

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate.h"

namespace {

// Selects the top and bottom bytes, which must match the marker. Bits 8 to 15 hold the reason, and
// bits 16 to 23 take no part in the comparison.
constexpr uint32_t saved_word_mask = 0xFF0000FF;
constexpr uint32_t saved_word_marker = 0xAD0000AF;

// The reason this run is in safe mode. It lives in RAM beside the saved word:
// wait_for_safe_mode_reset sets it at start, and reset_into_safe_mode reads it to recognise a
// repeated crash.
safe_mode_t _safe_mode;

// The marker's reason byte is zero, so OR is enough to insert the reason: 3 gives 0xAD0003AF. Only
// values up to 255 read back unchanged.
uint32_t saved_reason_word(safe_mode_t reason) {
    return saved_word_marker | ((uint32_t)reason << 8);
}

} // namespace

safe_mode_t get_safe_mode(void) {
    return _safe_mode;
}
// Changes the current run only; the saved word stays as it was, so the next reset does not see
// this reason.
void set_safe_mode(safe_mode_t reason) {
    _safe_mode = reason;
}

// Decides how this start proceeds: a reason left in the saved word wins at once, otherwise some
// kinds of reset get a one-second window in which another reset asks for user safe mode.
safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t word = port_get_saved_word();
    safe_mode_t reason = (safe_mode_t)((word >> 8) & 0xff);
    // A marker without a reason is no request and takes the ordinary path below.
    if ((word & saved_word_mask) == saved_word_marker && reason != SAFE_MODE_NONE) {
        // Empties the reason byte before returning, so that the same reason is not found again at
        // the next reset.
        port_set_saved_word(saved_word_marker);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    mcu_reset_reason_t rr = common_hal_mcu_processor_get_reset_reason();
    // Resets for other causes skip the window: they start without the delay and leave the saved
    // word untouched.
    if (rr != RESET_REASON_POWER_ON && rr != RESET_REASON_SOFTWARE &&
        rr != RESET_REASON_RESET_PIN && rr != RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }
    // A reset during the next second finds this marker and comes up in user safe mode.
    port_set_saved_word(saved_reason_word(SAFE_MODE_USER));
    uint64_t start = supervisor_ticks_ms64();
    while (supervisor_ticks_ms64() - start < 1000) {
        if (port_boot_button_pressed()) return SAFE_MODE_USER;
    }
    // The window passed without a reset, so the word found on entry goes back. Without this, a
    // reset much later would still be taken for a user request.
    port_set_saved_word(word);
    return SAFE_MODE_NONE;
}

// Only records the reason; the caller or a later event performs the reset. A second call before
// then replaces the first reason.
void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(saved_reason_word(reason));
}

void reset_into_safe_mode(safe_mode_t reason) {
    // The comparison relies on the order of the enum: both the current and the new reason must
    // come after SAFE_MODE_BROWNOUT to halt. A first crash in normal running, or one during
    // brownout safe mode, still resets.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Crashed again while in crash safe mode: stop here instead of resetting in a loop.
        port_halt();
    }
    // Must precede the reset, because the next start takes its reason from the saved word and
    // overwrites _safe_mode.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) return;
    serial_write_compressed(KO_ERROR_TEXT("\nYou are in safe mode because:\n"));
    // Doubles as a flag: if it is still null after the first switch, the reason is reported as a
    // crash of the core, with the request to file an issue.
    ko_rom_error_text_t line = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            line = KO_ERROR_TEXT("The power dipped. Make sure your power supply provides enough "
                                 "power for the whole board and press reset.\n");
            break;
        case SAFE_MODE_NO_KESTRELFS:
            line = KO_ERROR_TEXT("The filesystem on internal flash could not be mounted or "
                                 "created.\n");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            line = KO_ERROR_TEXT("The microcontroller module was used to boot into safe mode.\n");
            break;
        case SAFE_MODE_SAFEMODE_PY_ERROR:
            line = KO_ERROR_TEXT("An error occurred while running safemode.py.\n");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            line = KO_ERROR_TEXT("The machine stack was too small: a program recursed too deep.\n");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            line = KO_ERROR_TEXT("The USB boot device must be the first interface.\n");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            line = KO_ERROR_TEXT("USB devices need more endpoints than are available.\n");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            line = KO_ERROR_TEXT("USB devices specify too many interface names.\n");
            break;
        case SAFE_MODE_USER:
            line = KO_ERROR_TEXT("You pressed the reset button during boot.\n");
            break;
        case SAFE_MODE_WATCHDOG: line = KO_ERROR_TEXT("The watchdog timer expired.\n"); break;
        // A reason added to the enum without a case in either switch ends up here and is printed
        // as a crash with "Unknown reason."
        default: break;
    }
    if (line) {
        serial_write_compressed(line);
    } else {
        serial_write_compressed(KO_ERROR_TEXT("Kestrel core code crashed hard. Whoops!\n"));
        switch (reason) {
            case SAFE_MODE_FLASH_WRITE_FAIL:
                line = KO_ERROR_TEXT("Failed to write internal flash.\n");
                break;
            case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
                line = KO_ERROR_TEXT("Heap allocation when no interpreter was running.\n");
                break;
            case SAFE_MODE_HARD_FAULT: line = KO_ERROR_TEXT("Fault detected by hardware.\n"); break;
            case SAFE_MODE_INTERRUPT_ERROR: line = KO_ERROR_TEXT("Interrupt error.\n"); break;
            case SAFE_MODE_NLR_JUMP_FAIL:
                line = KO_ERROR_TEXT("An exception was raised with no handler.\n");
                break;
            case SAFE_MODE_NO_HEAP:
                line = KO_ERROR_TEXT("There is not enough memory to start the interpreter.\n");
                break;
            case SAFE_MODE_SDK_FATAL_ERROR:
                line = KO_ERROR_TEXT("Third-party firmware fatal error.\n");
                break;
            default: line = KO_ERROR_TEXT("Unknown reason.\n"); break;
        }
        serial_write_compressed(line);
        serial_write_compressed(KO_ERROR_TEXT("\nPlease file an issue with your program at "
                                              "https://github.com/norvane/kestrel/issues."));
    }
    serial_write_compressed(KO_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}
