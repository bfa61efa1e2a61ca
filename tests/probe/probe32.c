/* Run under Wine by scripts/test_arch.sh: printing its line proves that this machine can run the
   shipped 32-bit stub's kind of program, so the tests run the i686 build. */
#include <stdio.h>

int main(void)
{
    printf("zev probe: %u-bit program running\n", (unsigned)(sizeof(void*) * 8));
    return sizeof(void*) == 4 ? 0 : 1;
}
