// The first instructions of MELDIX.EXE, and the words the finishing step
// writes into the image.
//
// DOS enters with DS = ES = the PSP and SS:SP from the MZ header. The data
// segment follows the code at a fixed number of paragraphs, so the header
// needs no relocations.
        .code16

        .section .text.entry, "ax", @progbits
        .globl meldixEntry
meldixEntry:
        movw    %ds, %dx
        movw    %cs, %ax
        addw    $meldixCodeParagraphs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        // The compiled code addresses the stack through ESP.
        movl    $meldixStackTop, %esp
        cld
        // Zeroed storage, not the input buffer: that may reach past the
        // memory DOS gave the program.
        movw    $meldixBssStart, %di
        movw    $meldixBssEnd, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb
        movw    %dx, meldixPspSegment
        calll   _Z10meldixMainv       // meldixMain(), never returns

        .bss
        .globl meldixPspSegment
        .p2align 1
meldixPspSegment:
        .zero   2

// Patched by the finishing step to the length of the load image.
        .section .stublength, "a", @progbits
        .globl STUB_IMAGE_LENGTH
        .p2align 2
STUB_IMAGE_LENGTH:
        .long   0

// The CRC-16 of the covered image, written by the finishing step.
        .section .checkword, "a", @progbits
        .globl meldixCheckWord
meldixCheckWord:
        .word   0
