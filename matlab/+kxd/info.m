function s = info(file)
%KXD.INFO  What a .kxd recording holds.
%   S = KXD.INFO(FILE) returns a struct: file, sample_rate (samples a second
%   of the base rate), duration and start_time (seconds), intervals (the
%   storing intervals, one row [start stop] each, seconds), channels (name,
%   unit, description, kind 'sync'|'async'|'single', form 'bit'|'CAN'|
%   'array'|'', rate (NaN but for synchronous channels), samples, array_size,
%   index), text_channels, header (name, text) and events (type, type_name,
%   time, text).
%
%   Errors: kxd:open (the file cannot be opened), kxd:damaged (it is no
%   recording or is damaged), kxd:usage.
%
%   See also KXD.READ, KXD.REDUCED, KXD.TEXTS.
  if nargin ~= 1
    error('kxd:usage', 'kxd.info: use kxd.info(file)');
  end
  s = kxd.call('info', file);
end
