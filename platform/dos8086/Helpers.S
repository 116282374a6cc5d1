// The routines the compiled code calls for what its machine has no single
// instruction for, and the memory functions, in 8086 assembly; the calling
// convention as in Primitives.S. The register slots of the translation's
// map live here too.
#include "Registers.inc"
        .code16
        .arch   i8086
        .text

// uint16_t __mspabi_mpyi(uint16_t, uint16_t): the low word of the product.
        .globl __mspabi_mpyi
__mspabi_mpyi:
        movw    R12, %ax
        mulw    R13
        movw    %ax, R12
        ret

// uint32_t __mspabi_mpyl(uint32_t R13:R12, uint32_t R15:R14): the low 32
// bits of the product.
        .globl __mspabi_mpyl
__mspabi_mpyl:
        movw    R13, %bx
        movw    R12, %ax
        mulw    R15                     // low times high
        xchgw   %ax, %bx                // BX: that; AX: the first's high word
        mulw    R14                     // high times low
        addw    %ax, %bx
        movw    R12, %ax
        mulw    R14                     // low times low
        addw    %bx, %dx
        movw    %ax, R12
        movw    %dx, R13
        ret

// uint32_t __mspabi_srll(uint32_t R13:R12, uint16_t count R14): shifted
// right, zeros in. Whole words and bytes first: the decoders shift by
// multiples of 8.
        .globl __mspabi_srll
__mspabi_srll:
        movw    R14, %bx
        movw    R12, %ax
        movw    R13, %dx
        cmpw    $16, %bx
        jb      1f
        movw    %dx, %ax
        xorw    %dx, %dx
        subw    $16, %bx
1:      cmpw    $8, %bx
        jb      2f
        movb    %ah, %al
        movb    %dl, %ah
        movb    %dh, %dl
        movb    $0, %dh
        subw    $8, %bx
2:      testw   %bx, %bx
        jz      4f
3:      shrw    %dx
        rcrw    %ax
        decw    %bx
        jnz     3b
4:      movw    %ax, R12
        movw    %dx, R13
        ret

// uint32_t __mspabi_slll(uint32_t R13:R12, uint16_t count R14): shifted
// left, zeros in; as __mspabi_srll.
        .globl __mspabi_slll
__mspabi_slll:
        movw    R14, %bx
        movw    R12, %ax
        movw    R13, %dx
        cmpw    $16, %bx
        jb      1f
        movw    %ax, %dx
        xorw    %ax, %ax
        subw    $16, %bx
1:      cmpw    $8, %bx
        jb      2f
        movb    %dl, %dh
        movb    %ah, %dl
        movb    %al, %ah
        movb    $0, %al
        subw    $8, %bx
2:      testw   %bx, %bx
        jz      4f
3:      shlw    %ax
        rclw    %dx
        decw    %bx
        jnz     3b
4:      movw    %ax, R12
        movw    %dx, R13
        ret

// uint16_t __mspabi_divu(uint16_t R12, uint16_t R13): the quotient.
        .globl __mspabi_divu
__mspabi_divu:
        movw    R13, %bx
        movw    R12, %ax
        xorw    %dx, %dx
        divw    %bx
        movw    %ax, R12
        ret

// uint16_t __mspabi_remu(uint16_t R12, uint16_t R13): the remainder.
        .globl __mspabi_remu
__mspabi_remu:
        movw    R13, %bx
        movw    R12, %ax
        xorw    %dx, %dx
        divw    %bx
        movw    %dx, R12
        ret

// The memory functions work in the program's segment: ES, the far
// segment, is DS for the string instructions and then restored.
// void* memset(void* R12, int R13, size_t R14)
        .globl memset
memset:
        pushw   %es
        pushw   %ds
        popw    %es
        movw    R13, %ax
        movw    R14, %bx
        pushw   R12
        movw    R12, %di
        movw    %bx, %cx
        rep stosb
        popw    R12
        popw    %es
        ret

// void* memcpy(void* R12, const void* R13, size_t R14)
        .globl memcpy
memcpy:
        xorw    %bx, %bx                // forwards from the first byte
        jmp     copyBytes

// void* memmove(void* R12, const void* R13, size_t R14): backwards where
// the target lies inside the source.
        .globl memmove
memmove:
        movw    R12, %ax
        cmpw    R13, %ax
        jbe     memcpy
        movw    R13, %ax
        addw    R14, %ax
        cmpw    R12, %ax
        jbe     memcpy
        movw    R14, %bx
        decw    %bx                     // backwards from the last byte
        std
// Copies R14 bytes from R13 + BX to R12 + BX on in the direction DF gives,
// then clears DF.
copyBytes:
        pushw   %es
        pushw   %ds
        popw    %es
        pushw   R12
        movw    R12, %di
        addw    %bx, %di
        movw    R13, %ax
        addw    %bx, %ax
        movw    R14, %cx
        movw    %ax, %si
        rep movsb
        cld
        popw    R12
        popw    %es
        ret

// uint16_t meldixFoldCrc16(uint16_t crc R12, const FarByte* bytes R13,
// uint16_t length R14, const uint16_t* table R15): the CRC-16 of the far
// bytes (ES) folded onto crc, one table step a byte, four bytes a turn. In
// the loop: DX the CRC, SI the bytes, CX the turns, DI the table, AH 0, so
// that AX is the index once LODSB has put the byte's fold into AL.
.macro CRC_STEP
        lodsb   %es:(%si), %al
        xorb    %dl, %al
        movw    %ax, %bx
        shlw    %bx
        movb    %dh, %dl
        movb    %ah, %dh
        xorw    (%bx,%di), %dx
.endm
        .globl meldixFoldCrc16
meldixFoldCrc16:
        pushw   R12
        pushw   R13
        pushw   R14
        pushw   R15
        popw    %di
        popw    %cx
        popw    %si
        popw    %dx
        xorw    %ax, %ax
        shrw    %cx
        jnc     1f
        CRC_STEP
1:      shrw    %cx
        jnc     2f
        CRC_STEP
        CRC_STEP
2:      jcxz    4f
3:      CRC_STEP
        CRC_STEP
        CRC_STEP
        CRC_STEP
        loop    3b
4:      movw    %dx, R12
        ret

// void meldixSplitCodes(uint16_t* codes R12, const uint8_t* bytes R13,
// uint16_t width R14, uint16_t count R15): count codes of width bits (9 to
// 13), least significant bit first, out of the bytes of an LZW code group
// (decode/LzwDecoder.h: fillCodeGroup). Each code is the word of its first
// two bytes shifted down by its start bit, with the third byte shifted up
// into the rest where the code reaches it (start above 16 less the width);
// the next code starts one byte on and the width's bits past eight later.
// In the loop: SI the code's first byte, DI the next code (STOSW, ES the
// program's segment meanwhile), DL the start bit, DH the width less 8, BL
// 16 less the width, CH the codes left, BP the mask.
        .globl meldixSplitCodes
meldixSplitCodes:
        pushw   %bp
        pushw   %es
        pushw   R12
        pushw   R13
        pushw   R14
        pushw   R15
        popw    %ax
        popw    %dx
        popw    %si
        popw    %di
        pushw   %ds
        popw    %es
        movb    %al, %ch
        movb    %dl, %cl
        movw    $1, %bp
        shlw    %cl, %bp
        decw    %bp
        movb    $16, %bl
        subb    %dl, %bl
        subb    $8, %dl
        movb    %dl, %dh
        movb    $0, %dl
1:      movw    (%si), %ax
        movb    %dl, %cl
        shrw    %cl, %ax
        cmpb    %bl, %dl
        jbe     2f
        movb    2(%si), %bh
        movb    $8, %cl
        subb    %dl, %cl
        shlb    %cl, %bh
        orb     %bh, %ah
2:      andw    %bp, %ax
        stosw
        incw    %si
        addb    %dh, %dl
        cmpb    $8, %dl
        jb      3f
        subb    $8, %dl
        incw    %si
3:      decb    %ch
        jnz     1b
        popw    %es
        popw    %bp
        ret

// uint8_t* meldixWalkChain(uint16_t chainPassLimit R12, const LzwTables*
// tables R13, uint16_t code R14, uint8_t* top R15): the LZW chain
// walk of decode/LzwDecoder.h (walkChain): the string of code, last
// character first, onto the stack below top, four characters a pass;
// returns its first byte, or 0 (nothing else changed) where the chain runs
// on past chainPassLimit passes. The tables as LzwTables lays them out: the
// word prefix table first, the byte suffix table 16,384 bytes above it. In
// the loop: SI the code, DI the next byte (STOSB backwards, ES the program's
// segment meanwhile), BP the prefix table (SS is the program's segment), BX
// the suffix table, DX 256 (the first code that is not a root), CX the
// passes left. Called once a string, so its arguments come in the registers
// the loop takes them in (checked below against the translation's map).
.macro WALK_STEP
        movb    (%bx,%si), %al
        stosb
        cmpw    %dx, %si
        jb      2f
        addw    %si, %si
        movw    (%bp,%si), %si
.endm
        .globl meldixWalkChain
        .ifnc R12 R13 R14 R15, %cx %dx %si %di
        .error "meldixWalkChain takes its arguments in CX, DX, SI and DI"
        .endif
meldixWalkChain:
        pushw   %bp
        pushw   %es
        movw    %dx, %bp
        pushw   %ds
        popw    %es
        leaw    16384(%bp), %bx
        movw    $256, %dx
        decw    %di
        std
1:      WALK_STEP
        WALK_STEP
        WALK_STEP
        WALK_STEP
        loop    1b
        xorw    %ax, %ax
        jmp     3f
2:      leaw    1(%di), %ax
3:      cld
        popw    %es
        popw    %bp
        movw    %ax, R12
        ret

// bool meldixHoldsByte(uint16_t length R12, uint16_t byte R13, const uint8_t*
// bytes R14): whether the bytes (in the program's segment) hold the byte,
// by REPNE SCASB. Called once a string, so its arguments come in the
// registers the scan takes them in (checked below).
        .ifnc R12 R13 R14, %cx %dx %si
        .error "meldixHoldsByte takes its arguments in CX, DX and SI"
        .endif
        .globl meldixHoldsByte
meldixHoldsByte:
        pushw   %es
        pushw   %ds
        popw    %es
        movw    %si, %di
        movw    %dx, %ax
        xorw    %bx, %bx
        jcxz    1f
        repne scasb
        jne     1f
        incw    %bx
1:      popw    %es
        movw    %bx, R12
        ret

// uint16_t meldixTakeFirstStep(SqueezedState* state R12, const uint8_t*
// bytes R13, const uint8_t* lengths R14, uint16_t mask R15): method 4's
// table step (decode/Squeezed.cpp: decodeSymbol): the entry of the bit
// buffer's low bits under mask; where its length is no more than the bits
// fetched, the buffer shifted down by it (each word by CL, the bits that
// cross taken from a copy), the count less it, and the entry's byte
// returned; else 0x100 and nothing changed. The state as SqueezedState lays
// it out (checked there): the 32-bit bit buffer at offset 2, its count at 6.
// Called once a byte, so its arguments come in the registers it takes them
// in (checked below).
        .ifnc R12 R13 R14 R15, %cx %dx %si %di
        .error "meldixTakeFirstStep takes its arguments in CX, DX, SI and DI"
        .endif
        .globl meldixTakeFirstStep
meldixTakeFirstStep:
        pushw   %bp
        movw    %cx, %bp
        xchgw   %dx, %di
        movw    2(%bp), %ax
        movw    %ax, %bx
        andw    %dx, %bx
        movb    (%bx,%si), %cl
        cmpb    6(%bp), %cl
        ja      1f
        subb    %cl, 6(%bp)
        movw    4(%bp), %dx
        movw    %dx, %si
        shrw    %cl, %ax
        shrw    %cl, %dx
        negb    %cl
        addb    $16, %cl
        shlw    %cl, %si
        orw     %si, %ax
        movw    %ax, 2(%bp)
        movw    %dx, 4(%bp)
        movb    (%bx,%di), %al
        movb    $0, %ah
        popw    %bp
        movw    %ax, R12
        ret
1:      movw    $0x100, %ax
        popw    %bp
        movw    %ax, R12
        ret

// The status register as a value, for the translation of a read of R2: AX
// in the MSP430's layout (C bit 0, Z bit 1, N bit 2, V bit 8) from the
// 8086's flags, which stay as they were. Direct: CF is C.
        .globl meldixStatusDirect
meldixStatusDirect:
        pushfw
        pushw   %bx
        pushfw
        popw    %bx
        xorw    %ax, %ax
        testb   $0x01, %bl
        jz      1f
        orb     $0x01, %al
1:      testb   $0x40, %bl
        jz      2f
        orb     $0x02, %al
2:      testb   $0x80, %bl
        jz      3f
        orb     $0x04, %al
3:      testb   $0x08, %bh
        jz      4f
        orb     $0x01, %ah
4:      popw    %bx
        popfw
        ret

// After a subtraction or comparison: CF is the borrow, C its inverse.
        .globl meldixStatusInverted
meldixStatusInverted:
        cmc
        call    meldixStatusDirect
        cmc
        ret

// After bit, and, xor, sxt: C is not Z.
        .globl meldixStatusNotZero
meldixStatusNotZero:
        call    meldixStatusDirect
        pushfw
        andb    $0xFE, %al
        testb   $0x02, %al
        jnz     1f
        orb     $0x01, %al
1:      popfw
        ret

        .bss
        .p2align 1
        .irp    slot, REGISTER_SLOTS
        .globl  \slot
\slot:
        .zero   2
        .endr
