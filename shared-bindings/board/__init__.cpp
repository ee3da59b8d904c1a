// The board module of the Renode Cortex-M0+ board (the native port is the same board): its id,
// its two pins under their board names, and its default serial port.
#include "py/koconfig.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/microcontroller/Pin.h"

static ko_obj_t board_uart(void) {
    return common_hal_board_create_uart(0);
}
static KO_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

static KO_DEFINE_STR_OBJ(board_id_obj, KESTRELFS_BOARD_ID);

static const ko_rom_map_elem_t board_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_board)},
    {KO_ROM_QSTR(KO_QSTR_board_id), KO_ROM_PTR(&board_id_obj)},
    {KO_ROM_QSTR(KO_QSTR_TX), KO_ROM_PTR(&pin_GPIO0)},
    {KO_ROM_QSTR(KO_QSTR_RX), KO_ROM_PTR(&pin_GPIO1)},
    {KO_ROM_QSTR(KO_QSTR_UART), KO_ROM_PTR(&board_uart_obj)},
};
KO_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

extern const ko_obj_module_t ko_module_board;
const ko_obj_module_t ko_module_board = {{&ko_type_module}, (ko_obj_dict_t *)&board_module_globals};
