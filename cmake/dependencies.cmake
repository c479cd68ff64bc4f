# Third-party packages, all from Debian 12. Headers are SYSTEM so their warnings stay out.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options filesystem system thread date_time
             locale serialization)
