import json
import os
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def recordings() -> Path:
    return Path(os.environ["KXD_PYTHON_RECORDINGS"])


@pytest.fixture(scope="session")
def expected(recordings):
    with open(recordings / "expected.json") as f:
        data = json.load(f)
    data["by_name"] = {c["name"]: c for c in data["channels"]}
    return data
