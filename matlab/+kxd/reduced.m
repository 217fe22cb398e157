function r = reduced(file, channel, level)
%KXD.REDUCED  The stored block statistics of a channel.
%   R = KXD.REDUCED(FILE, CHANNEL) returns a struct with name, unit and the
%   columns time, min, max, avg and rms (one row per stored block, every
%   statistic in the channel's units), at the finest level the channel is
%   stored at; KXD.REDUCED(FILE, CHANNEL, LEVEL) at the stored level 0 to 5.
%
%   See also KXD.READ, KXD.INFO.
  if nargin < 2 || nargin > 3
    error('kxd:usage', 'kxd.reduced: use kxd.reduced(file, channel[, level])');
  end
  if nargin < 3
    level = [];
  end
  r = kxd.call('reduced', file, channel, double(level));
end
