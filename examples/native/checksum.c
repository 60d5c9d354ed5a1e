/* Checksums for the node, in native code: faster than script loops.
 *
 * API: int crc8(str text, int first, int count)
 * API: bool is_even(int value)
 */
// DEBUG_API: str version()
// INTERNAL: byte_list choose(byte_list a, byte_list b, bool second)

/* Strings and byte lists reach C as a pointer to their length byte. */
static const __flash uint8_t VERSION[] = "\x03" "1.2";

int16_t crc8(uint8_t __generic *text, int16_t first, int16_t count)
{
    uint8_t crc = 0;
    uint8_t length = text[0];
    int16_t i;
    for (i = first; i < first + count && i < length; i++)
    {
        uint8_t bit;
        crc ^= text[1 + i];
        for (bit = 0; bit < 8; bit++)
            crc = (crc & 0x80) ? (uint8_t) ((crc << 1) ^ 0x07) : (uint8_t) (crc << 1);
    }
    return crc;
}

bool_t is_even(int16_t value)
{
    return (value & 1) == 0;
}

uint8_t __generic *version(void)
{
    return VERSION;
}

uint8_t __generic *choose(uint8_t __generic *a, uint8_t __generic *b, bool_t second)
{
    return second ? b : a;
}
