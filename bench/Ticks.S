// TICKS.COM: writes the BIOS timer's count of ticks since midnight (18.2 a
// second, 1,573,040 a day) as a decimal number and CR LF to standard output,
// for the DOS benchmark. In instructions any 8086 runs, which GNU as holds
// it to.
        .arch   i8086
        .code16
        .text
        .globl start
start:
        movb    $0x00, %ah
        int     $0x1A
        movw    %cx, %si                // high word
        movw    %dx, %bp                // low word
        movw    $digitsEnd, %di
        movw    $10, %bx
nextDigit:
        // The 32-bit count divided by 10 in two steps: the high word, then
        // its remainder with the low word.
        xorw    %dx, %dx
        movw    %si, %ax
        divw    %bx
        movw    %ax, %si
        movw    %bp, %ax
        divw    %bx
        movw    %ax, %bp
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        movw    %si, %ax
        orw     %bp, %ax
        jnz     nextDigit

        movw    $digitsEnd + 2, %cx
        subw    %di, %cx
        movw    %di, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

digits:         .space 10
digitsEnd:      .ascii "\r\n"
