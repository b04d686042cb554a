import sys

import pytest

from tools.harness.zarni_system import Platform, System


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


@pytest.fixture(scope="module")
def platform(tmp_path_factory):
    standin = Platform.start(tmp_path_factory.mktemp("platform"))
    yield standin
    standin.stop()


def _dump_on_failure(request, box):
    failed = any(getattr(request.node, "report_" + when, None) is not None
                 and getattr(request.node, "report_" + when).failed for when in ("setup", "call"))
    if failed:
        sys.stderr.write(box.log_report())


@pytest.fixture
def make_system(tmp_path, platform, request):
    """Boxes made by a test, each stopped at its end; their logs are shown
    when the test failed."""
    made = []

    def make(name="box", **kwargs):
        box = System(tmp_path / name, platform, **kwargs)
        made.append(box)
        return box

    yield make
    for box in made:
        _dump_on_failure(request, box)
        box.stop()
