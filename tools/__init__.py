"""Stand-ins, harness and helpers of the tests, the demo and the benchmarks.

The source tree is the import root: `from tools.platform.zarni_platform import ...`.
"""
