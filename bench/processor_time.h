// The processor time of this process: on a machine others share, what the measured work itself cost.
#ifndef ZEV_BENCH_PROCESSOR_TIME_H
#define ZEV_BENCH_PROCESSOR_TIME_H

#include <ctime>

inline double CpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

#endif
