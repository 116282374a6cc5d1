// The first instructions of MELDIX.EXE, and the words the finishing step
// writes into the image.
//
// DOS enters with DS = ES = the PSP and SS:SP from the MZ header. The data
// segment follows the code at a fixed number of paragraphs, so the header
// needs no relocations.
#include "platform/dos16/ImageWords.inc"
        .code16

        .section .text.entry, "ax", @progbits
        .globl meldixEntry
meldixEntry:
        // The compiled code needs a 386. Until that is known, only
        // instructions of the 8086 run. FLAGS bits 12 to 15 always read as
        // set on an 8086 or 80186, and always as clear on a 286 in real
        // mode; a 386 lets at least one of bits 12 to 14 be set (IOPL or NT,
        // in virtual 8086 mode too).
        pushfw
        popw    %bx                     // the flags as DOS left them
        movw    %bx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      needs386
        movw    %bx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        pushw   %bx
        popfw
        testw   $0x7000, %ax
        jz      needs386

        movw    %ds, %dx
        movw    %cs, %ax
        addw    $meldixCodeParagraphs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        // The compiled code addresses the stack through ESP.
        movl    $meldixStackTop, %esp
        CLEAR_ZEROED_STORAGE
        // Every compiled function returns with a 16-bit return (the build's
        // short-call step): call it so. It returns the exit code in AL, at
        // the end of the run, wherever the run ended.
        callw   _Z10meldixMainv
        movb    $0x4C, %ah
        int     $0x21

// One line on standard output (handle 1), exit code 1; nothing else is read
// or written.
needs386:
        pushw   %cs
        popw    %ds
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $needs386MessageEnd - needs386Message, %cx
        movw    $needs386Message, %dx
        int     $0x21
1:      movw    $0x4C01, %ax
        int     $0x21
        jmp     1b
needs386Message:
        .ascii  "MELDIX needs an 80386 or later.\r\n"
needs386MessageEnd:

        .bss
        .globl meldixPspSegment
        .p2align 1
meldixPspSegment:
        .zero   2

