// The zam-plugins bundles of the system VST3 folder, hosted for real.
#include <gtest/gtest.h>
