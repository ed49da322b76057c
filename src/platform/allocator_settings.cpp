// The allocator's settings, which jemalloc reads at start-up: a background thread gives memory
// that has lain unused for a second back to the system, so that what a large request used on one
// of the many blocking threads does not stay resident. Blocks of a megabyte and more come from one
// arena shared by all threads, which gives their pages back as soon as they are freed: a large
// request reads its body on one thread and works on another, and without it each thread's freed
// buffers would stay resident beside the fresh ones the next step maps. Small requests allocate
// no block that large.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:1048576";
}
