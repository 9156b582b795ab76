// jemalloc's settings, read by the allocator itself at start-up; linked only into the programs
// that run on jemalloc (CMake option ORVANE_JEMALLOC).
//
// thp:always asks for transparent huge pages on the allocator's own memory where the system
// leaves them to the program (madvise mode). A save encodes every changed player into fresh
// buffers under the world lock; in 4 KB pages each new one costs page faults, which made the
// capture of 200 changed players take about 40 % longer than on glibc's malloc (whose heap stays
// mapped). Where the system gives no huge pages, the setting does nothing. An operator's own
// MALLOC_CONF still applies over it.
extern "C" {
// The name is jemalloc's: a program that defines it sets the allocator's options.
extern const char* malloc_conf;
const char* malloc_conf = "thp:always";
}
