// The allocator's settings, which jemalloc reads at start-up: a background thread gives memory
// that has lain unused for a second back to the system, so that what a large request used on one
// of the many blocking threads does not stay resident.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
