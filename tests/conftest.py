import tessary  # noqa: F401  (fail fast when the module is not built)

# Stand-in HTTP(S) service for the client tests.
from conftest_standin import *  # noqa: F401,F403
