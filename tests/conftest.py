import pytest

import tessary  # noqa: F401  (fail fast when the module is not built)
