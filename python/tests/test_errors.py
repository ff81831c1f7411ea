"""Result codes reach Python as the right exception, with the README's words."""
import re
from pathlib import Path

import pytest

import qvd300
from qvd300 import errors


def readme_codes():
    readme = Path(__file__).resolve().parents[2] / "README.md"
    if not readme.is_file():
        pytest.fail(f"missing {readme}")
    rows = re.findall(r"^\| (-\d+) \| `(QVD300_E_\w+)` \| (.+?) \|$", readme.read_text(), re.M)
    if not rows:
        pytest.fail(f"no result code table in {readme}")
    return {int(code): (name, text.replace("`", "")) for code, name, text in rows}


def test_every_library_code_carries_the_readme_name_and_explanation():
    readme = readme_codes()
    ours = {code: tuple(info) for code, info in errors.sdk_codes().items()}
    assert ours == readme


@pytest.mark.parametrize("code, cls, also", [
    (-1101, qvd300.InvalidParam, ValueError),
    (-1114, qvd300.NotCapturing, None),
    (-1122, qvd300.Internal, None),
    (-1135, qvd300.BadTemplate, None),
    (-1140, qvd300.Timeout, TimeoutError),
    (-1307, qvd300.NoDevice, None),
    (-1309, qvd300.NotInitialised, None),
    (-1321, qvd300.Busy, None),
    (1202, qvd300.EngineError, None),
    (-97, qvd300.WsqError, None),
    (-32, qvd300.WsqError, None),
    (-1505, qvd300.NotEnrolled, KeyError),
    (-1508, qvd300.GalleryReadOnly, None),
    (-1511, qvd300.GalleryError, None),
    (4242, qvd300.Error, None),
])
def test_codes_map_to_their_classes(code, cls, also):
    with pytest.raises(cls) as caught:
        errors.check(code, "do it")
    e = caught.value
    assert type(e) is cls and isinstance(e, qvd300.Error)
    if also is not None:
        assert isinstance(e, also)
    assert e.code == code
    assert e.name and e.explanation
    assert str(e).startswith(f"do it: {e.name} ({code}): ")


def test_success_raises_nothing():
    errors.check(0, "fine")


def test_every_public_name_is_documented():
    import inspect
    missing = []
    for name in qvd300.__all__:
        obj = getattr(qvd300, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue
        if not inspect.getdoc(obj):
            missing.append(name)
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                if not member.startswith("_") and (inspect.isfunction(value) or isinstance(value, property)):
                    if not inspect.getdoc(value):
                        missing.append(f"{name}.{member}")
    assert not missing
