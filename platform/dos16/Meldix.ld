/* Both DOS programs (MELDIX.EXE, MELDIX86.EXE) in the small memory model. Both segments start at address 0;
   AT() gives their place in the load image, where the data segment follows
   the code at a paragraph boundary.

   Data segment: the self-name field, the covered constants and initialised
   variables, STUB_IMAGE_LENGTH, the check word; then, not in the file, the
   zeroed storage, the stack area and the input buffer last, so that the
   memory plan's resize ends the program's block just behind it. */

ENTRY(meldixEntry)

STACK_AREA_SIZE = 8448;
MIN_INPUT_BUFFER_SIZE = 1024;
BLOCK_SLACK = 256;

SECTIONS
{
  .text 0 : AT(0)
  {
    KEEP(*(.text.entry))
    *(.text .text.*)
    . = ALIGN(16);
  }
  meldixCodeSize = SIZEOF(.text);
  meldixCodeParagraphs = SIZEOF(.text) / 16;

  .data 0 : AT(meldixCodeSize)
  {
    KEEP(*(.selfname))
    meldixCoveredDataStart = .;
    *(.rodata .rodata.*)
    *(.data .data.*)
    KEEP(*(.stublength))
    KEEP(*(.checkword))
    meldixImageDataEnd = .;
  }

  .bss (NOLOAD) :
  {
    meldixBssStart = .;
    *(.bss .bss.*)
    *(COMMON)
    meldixBssEnd = .;
    . = ALIGN(16);
    meldixStackBottom = .;
    . += STACK_AREA_SIZE;
    meldixStackTop = .;
    *(.lastinsegment)
    meldixSegmentEnd = .;
  }

  /* The memory DOS must give beyond the load image for the program to start:
     everything up to a 1,024-byte input buffer and the block's slack. */
  meldixMinimumEnd = meldixStackTop + MIN_INPUT_BUFFER_SIZE + BLOCK_SLACK;

  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.llvm_addrsig) }
}

ASSERT(meldixSegmentEnd <= 0x10000, "the data segment does not fit 64 KB")
ASSERT(meldixCodeSize <= 0x10000, "the code does not fit 64 KB")
