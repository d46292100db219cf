#pragma once

// The public half of the key that signs update archives. It is compiled in on
// purpose: a key taken from a setting, a file or the environment could be
// replaced by any process running as the user, which could then install code
// of its own choosing. The private half lives only with the release signer.
inline constexpr char kZEBUpdatePublicKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    " MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEApljZ0VJiRIfKh7sfKp/E\n"
    " S4dVC3Wxvb+kWrSrNvRc7VhW3d/9BS06llLmS7hWANvYthfOVWxUQISu5muNmAbs\n"
    " skVWGhxLguY10wiw2SEWkUNb3ZGycbJcLByVb7ZekXVGAhDw4LX5zaPYycwv3JWn\n"
    " +pGNA6rYbR59kLziekS4OPqcnbbsDmnY7uJB1+hyguP8iydjscZ0N1QxGE6QmxAr\n"
    " OjWhOeXVDpTiuxb9hr4EpL1QREcYDizL2WV8Mv29n8T9NhEZuxtbJwHXE+t/BC+i\n"
    " o2oLD/Mo/y4qdnxIxQA8l+hAMraUcLZo+6ZLKnz7TEy0yuGd0lIYgL4YI8sqGukA\n"
    " syPA9jm1gXspI5zIaLlluOO06mmqgBxFzvZe22bGdwxu979aCiZG8Pl0WvFhZ2fX\n"
    " +WOA+/YhhTet+ACpslEeVC27o5dXZzAZfFdahcMbrLiu/FAKW7tivm7Se6ri3BBl\n"
    " yjB5gl/Wwv4YFWhJA7zy/IIh//Fv82CNznTzk7Sg03O9u+7TXK1tQNgL3ZQRie1Z\n"
    " 7l0uGvIyZmV58SeL5pXYTDM67bodhu0quYPwvAqujbNJmU7PhGbWxAS/6AXJyBe4\n"
    " 9CLlt+spusW8PXcBI6PkGllZFvJswkoYEGsbYYVSIbQ+Z8esaVs/PtTCB9CoSqPj\n"
    " GsGPn5FvHUMGUzaMxxojWSkCAwEAAQ==\n"
    " -----END PUBLIC KEY-----\n";
