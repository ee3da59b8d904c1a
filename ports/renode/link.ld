/* Memory layout of the board image: code and constants from address 0 (vector table first),
   initialised data at the bottom of RAM with its image in code memory, then zeroed data; the
   port heap runs from the end of zeroed data to the machine stack, which takes the top 25600
   bytes of RAM. */
MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    RAM  (rw)  : ORIGIN = 0x20000000, LENGTH = 0x19C00
}

_stack_top   = 0x20020000;
_stack_limit = 0x20019C00;

ENTRY(Reset_Handler)

SECTIONS
{
    .vectors :
    {
        KEEP(*(.vectors))
        ASSERT(. == 17 * 4, "the vector table is 17 words");
    } > CODE

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > CODE

    .init_array :
    {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > CODE

    .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > CODE

    .data : ALIGN(4)
    {
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > CODE
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    /* Left as it is by the reset entry: the saved word that carries a safe-mode reason across
       a reset. */
    .noinit (NOLOAD) : ALIGN(4)
    {
        *(.noinit .noinit.*)
        . = ALIGN(4);
        _enoinit = .;
    } > RAM

    /* The port heap starts at the end of the static data, aligned for the allocator. */
    _port_heap_bottom = ALIGN(_enoinit, 8);
    ASSERT(_port_heap_bottom + 32768 <= _stack_limit, "static data leaves too little port heap")

    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
