/*
 * Thunk32.c — the measured call of Thunk32.h, in i386 assembly: it remembers the stack pointer,
 * pushes the arguments, calls, reads the stack pointer again and puts it back.
 */
#include "Thunk32.h"

#if !defined(__i386__)
#error "Thunk32.c measures the i386 stack: build it for 32-bit x86 only"
#endif

/* int32_t zv_stack_bytes_popped(TThunkFn fn, int32_t nargs, const uint32_t* args), cdecl.
 *
 * The arguments go below a 16-byte boundary as a compiler puts them, so a callee that keeps
 * aligned data on its stack finds it aligned. %ebx holds the stack pointer from before the
 * pushes across the call (the callee saves it, as every convention wants); the answer is
 * 4 * nargs + (stack pointer after the call - stack pointer before the pushes). */
__asm__(
    "\t.text\n"
    "\t.p2align 4\n"
    "zv_stack_bytes_popped:\n"
    "\tpushl %ebp\n"
    "\tmovl %esp, %ebp\n"
    "\tpushl %ebx\n"
    "\tpushl %esi\n"
    "\tpushl %edi\n"
    "\tmovl 12(%ebp), %ecx\n"
    "\tmovl 16(%ebp), %esi\n"
    "\tleal 0(,%ecx,4), %eax\n"
    "\tmovl %esp, %edx\n"
    "\tsubl %eax, %edx\n"
    "\tandl $-16, %edx\n"
    "\taddl %eax, %edx\n"
    "\tmovl %edx, %esp\n"
    "\tmovl %esp, %ebx\n"
    "\tmovl %ecx, %edi\n"
    "1:\n"
    "\ttestl %edi, %edi\n"
    "\tjz 2f\n"
    "\tdecl %edi\n"
    "\tpushl (%esi,%edi,4)\n"
    "\tjmp 1b\n"
    "2:\n"
    "\tcall *8(%ebp)\n"
    "\tmovl %esp, %eax\n"
    "\tsubl %ebx, %eax\n"
    "\tmovl 12(%ebp), %ecx\n"
    "\tleal (%eax,%ecx,4), %eax\n"
    "\tleal -12(%ebp), %esp\n"
    "\tpopl %edi\n"
    "\tpopl %esi\n"
    "\tpopl %ebx\n"
    "\tpopl %ebp\n"
    "\tret\n");

extern int32_t ZvStackBytesPopped(TThunkFn fn, int32_t nargs,
                                  const uint32_t* args) __asm__("zv_stack_bytes_popped");

int32_t StackBytesPopped(TThunkFn fn, int32_t nargs, const uint32_t* args) {
  if (fn == 0 || nargs < 0 || nargs > kThunkMaxArgs) return -1;
  return ZvStackBytesPopped(fn, nargs, args);
}
