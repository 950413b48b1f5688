/* A check for the test programs written in C: a failed condition is counted
 * and reported with its place, and the program goes on, so one run shows
 * every failure. Include it in one source file of a program. */
#ifndef WAVE_TESTS_CCHECK_H
#define WAVE_TESTS_CCHECK_H

#include <stdio.h>

static int checks = 0;
static int failures = 0;

#define CHECK(condition)                                                          \
    do {                                                                          \
        ++checks;                                                                 \
        if (!(condition)) {                                                       \
            ++failures;                                                           \
            printf("%s(%d): check failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                         \
    } while (0)

#endif
